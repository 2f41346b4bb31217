/*
 * Holds a bitmap resource in a memory DC and copies all of it, a part or one cell to a target DC.
 * The constructor loads the bitmap and works out the cell grid; if loading fails, the cell count
 * stays 0 and the drawing methods return false.
 */
#include "bitmap_strip.h"

CBitmapStrip::CBitmapStrip(HINSTANCE module, int bitmapId, int cellWidth, int cellHeight)
{
    bitmap_ = LoadBitmapW(module, MAKEINTRESOURCEW(bitmapId));
    BITMAP info{};
    if (!bitmap_ || !GetObjectW(bitmap_, sizeof info, &info))
        return;
    memory_ = CreateCompatibleDC(nullptr);
    if (!memory_)
        return;
    previous_ = SelectObject(memory_, bitmap_);
    width_ = info.bmWidth;
    height_ = info.bmHeight;
    cellWidth_ = cellWidth > 0 ? cellWidth : width_;
    cellHeight_ = cellHeight > 0 ? cellHeight : height_;
    vertical_ = width_ < height_;
    // A bitmap 96 wide and 16 high with cells 16 wide has 6 cells; a remainder too small for a
    // cell is ignored. A square bitmap counts as side by side.
    cellCount_ = vertical_ ? height_ / cellHeight_ : width_ / cellWidth_;
}

CBitmapStrip::~CBitmapStrip() { Release(); }

void CBitmapStrip::Release()
{
    if (memory_) {
        // The bitmap must leave the DC before deletion, because GDI does not delete a selected
        // one.
        SelectObject(memory_, previous_);
        DeleteDC(memory_);
        memory_ = nullptr;
    }
    if (bitmap_) {
        DeleteObject(bitmap_);
        bitmap_ = nullptr;
    }
    cellCount_ = 0;
}

bool CBitmapStrip::Draw(HDC dc, int x, int y, int width, int height, int sourceX, int sourceY, bool stretch,
                        bool centre) const
{
    if (!memory_)
        return false;
    if (width == 0)
        width = width_;
    if (height == 0)
        height = height_;
    if (centre) {
        // A bitmap 40 wide in a width of 100 moves right by 30.
        x = width > width_ ? x + (width - width_) / 2 : 0;
        y = height > height_ ? y + (height - height_) / 2 : 0;
    }
    if (!stretch)
        return BitBlt(dc, x, y, width, height, memory_, sourceX, sourceY, SRCCOPY) != FALSE;
    const int before = SetStretchBltMode(dc, COLORONCOLOR);
    const bool ok = StretchBlt(dc, x, y, width, height, memory_, 0, 0, width_, height_, SRCCOPY) != FALSE;
    SetStretchBltMode(dc, before);
    return ok;
}

bool CBitmapStrip::GetCellRect(int index, RECT& cell, bool ignoreOffset, const POINT* offset) const
{
    if (index < 0 || index >= cellCount_)
        return false;
    // ignoreOffset wins over a given offset, which wins over the default. With cells 16 wide side
    // by side and a shift of 3, cell 2 spans 35 to 51.
    const POINT shift = ignoreOffset ? POINT{0, 0} : offset ? *offset : offset_;
    const int x = vertical_ ? 0 : index * cellWidth_;
    const int y = vertical_ ? index * cellHeight_ : 0;
    cell = {x + shift.x, y + shift.y, x + shift.x + cellWidth_, y + shift.y + cellHeight_};
    return true;
}

bool CBitmapStrip::DrawCell(HDC dc, int index, bool atCellPosition, const POINT* offset) const
{
    RECT source;
    // The source rectangle is taken without an offset, since the offset moves the target only.
    // This check also covers a missing memory DC, as there are then no cells.
    if (!GetCellRect(index, source, true))
        return false;
    POINT to = offset ? *offset : offset_;
    if (atCellPosition) {
        to.x += source.left;
        to.y += source.top;
    }
    return BitBlt(dc, to.x, to.y, cellWidth_, cellHeight_, memory_, source.left, source.top, SRCCOPY) != FALSE;
}
