/*
 * Converts rectangles edge by edge, never scaling a width or height on its own, so that the
 * opposite roundings of the two directions cancel out when a rectangle goes back and forth.
 */
#include "overlay_geometry.h"

#include <algorithm>

namespace media {

namespace {

int ToWindow(int grid, int area, int gridSize)
{
    const int64_t scaled = int64_t(grid) * area;
    // Adding gridSize - 1 rounds up for values from 0 on: grid 100 at 720 wide gives (72000 + 349)
    // / 350 = 206.
    return int((scaled + gridSize - 1) / gridSize);
}

int ToGrid(int window, int area, int gridSize) { return area > 0 ? int(int64_t(window) * gridSize / area) : 0; }

} // namespace

WindowRect GridToWindow(const GridRect& g, int areaWidth, int areaHeight)
{
    const int lastRow = std::max(0, areaHeight - 1);
    WindowRect w;
    w.left = ToWindow(g.left, areaWidth, kMotionGridWidth);
    w.right = ToWindow(g.left + g.width, areaWidth, kMotionGridWidth);
    w.top = std::min(ToWindow(g.top, areaHeight, kMotionGridHeight), lastRow);
    // At height 305 a grid bottom of 305 becomes 304, so it converts back as 304.
    w.bottom = std::min(ToWindow(g.top + g.height, areaHeight, kMotionGridHeight), lastRow);
    return w;
}

GridRect WindowToGrid(const WindowRect& w, int areaWidth, int areaHeight)
{
    GridRect g;
    g.left = ToGrid(w.left, areaWidth, kMotionGridWidth);
    g.top = ToGrid(w.top, areaHeight, kMotionGridHeight);
    g.width = ToGrid(w.right, areaWidth, kMotionGridWidth) - g.left;
    g.height = ToGrid(w.bottom, areaHeight, kMotionGridHeight) - g.top;
    return g;
}

} // namespace media
