#pragma once
// A window showing one cell of a bitmap strip by its state (0 normal,
// 1 hover, 2 pressed or checked), reporting clicks to its parent as
// WM_COMMAND and, when asked, passing its mouse input on to the parent (the
// skinned slider's thumb does, so dragging it drags the slider).
#include "bitmap_strip.h"
#include "subclassed_window.h"

#include <memory>

class CStripButton : public SubclassedWindow {
public:
    explicit CStripButton(HINSTANCE module) : module_(module) {}

    // An empty window; LoadStrip gives it its size.
    bool Create(DWORD style, HWND parent, int id);
    // Replaces the strip and makes the window one cell large at (0, 0).
    void LoadStrip(int bitmapId, int cellWidth, int cellHeight);

    void SetCursor(HCURSOR cursor) { cursor_ = cursor; }
    void SetToggle(bool toggle) { toggle_ = toggle; }
    void SetForwardMouse(bool forward) { forwardMouse_ = forward; }
    void SetCommandOnDown(bool onDown) { commandOnDown_ = onDown; }
    int State() const { return state_; }
    bool Checked() const { return checked_; }

protected:
    LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    int CellCount() const { return strip_ ? strip_->CellCount() : 0; }
    void Forward(UINT message, WPARAM wParam, LPARAM lParam);
    void Command();

    HINSTANCE module_;
    int state_ = 0;
    std::unique_ptr<CBitmapStrip> strip_;
    HCURSOR cursor_ = nullptr;
    bool checked_ = false;
    bool toggle_ = false;
    bool forwardMouse_ = false;
    bool tracking_ = false;
    bool commandOnDown_ = false;
};
