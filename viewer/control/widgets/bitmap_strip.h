#pragma once
// A bitmap resource cut into equal cells, side by side or stacked (stacked
// when the bitmap is taller than wide), held in a memory DC for drawing.
#include <windows.h>

class CBitmapStrip {
public:
    // A cell width or height of 0 takes the bitmap's whole width or height.
    // A bitmap that cannot be loaded gives a strip without cells.
    CBitmapStrip(HINSTANCE module, int bitmapId, int cellWidth, int cellHeight);
    ~CBitmapStrip();
    CBitmapStrip(const CBitmapStrip&) = delete;
    CBitmapStrip& operator=(const CBitmapStrip&) = delete;

    int CellCount() const { return cellCount_; }
    int CellWidth() const { return cellWidth_; }
    int CellHeight() const { return cellHeight_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool IsVertical() const { return vertical_; }

    // Copies width x height from the source point to (x, y); 0 takes the
    // bitmap's size. stretch copies the whole bitmap into the rectangle;
    // centre centres the bitmap in it (at 0 where the bitmap is larger).
    bool Draw(HDC dc, int x, int y, int width = 0, int height = 0, int sourceX = 0, int sourceY = 0,
              bool stretch = false, bool centre = false) const;
    // The cell's rectangle in the bitmap, moved by offset (or by the default
    // offset, 0, unless ignoreOffset); false for an index past the last cell.
    bool GetCellRect(int index, RECT& cell, bool ignoreOffset = false, const POINT* offset = nullptr) const;
    // Copies cell index to the offset point (plus the cell's own position
    // with atCellPosition); false for an index past the last cell.
    bool DrawCell(HDC dc, int index, bool atCellPosition = false, const POINT* offset = nullptr) const;

private:
    void Release();

    int cellCount_ = 0;
    int cellWidth_ = 0, cellHeight_ = 0;
    int width_ = 0, height_ = 0;
    bool vertical_ = false;
    POINT offset_{0, 0};
    HBITMAP bitmap_ = nullptr;
    HDC memory_ = nullptr;
    HGDIOBJ previous_ = nullptr;
};
