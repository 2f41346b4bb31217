#pragma once
// A trackbar drawn from bitmaps: the channel before the thumb from one
// bitmap, after it from another, the thumb a strip button of its own; a
// tooltip on both shows the position as a percentage. The mouse wheel
// never moves it.
#include "bitmap_strip.h"
#include "strip_button.h"
#include "subclassed_window.h"

#include <memory>

class CSkinSlider : public SubclassedWindow {
public:
    explicit CSkinSlider(HINSTANCE module) : module_(module), thumb_(module) {}
    ~CSkinSlider() override;

    bool Create(DWORD style, const RECT& place, HWND parent, int id);
    // Both channel bitmaps whole; the slider takes the fill bitmap's size.
    void SetChannelBitmaps(int restBitmapId, int fillBitmapId);
    // Makes the thumb (once) from a strip of cells and the tooltip.
    void SetThumbBitmap(int bitmapId, int cellWidth, int cellHeight);
    void SetCursor(HCURSOR cursor);
    // The thumb's position across the slider's axis.
    void SetThumbOffset(int offset) { thumbOffset_ = offset; }
    HWND Thumb() const { return thumb_.Window(); }
    HWND ToolTip() const { return toolTip_; }

protected:
    LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Draws the channel up to the thumb's far edge (final, which also moves
    // the thumb there) or its near edge (while the mouse moves).
    void PaintChannel(HDC dc, bool final);
    void UpdateTipText();

    HINSTANCE module_;
    CStripButton thumb_;
    std::unique_ptr<CBitmapStrip> fillStrip_, restStrip_;
    HCURSOR cursor_ = nullptr;
    int thumbOffset_ = 0;
    HWND toolTip_ = nullptr;
};
