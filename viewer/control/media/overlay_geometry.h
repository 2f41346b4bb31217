#pragma once
// The device measures motion windows on a fixed grid; the viewer draws and
// edits them in the video area's pixels. Device to window rounds up, window
// to device rounds down, in integers: a value converted there and back stays
// where it was, however often it is converted.
#include <cstdint>

namespace media {

constexpr int kMotionGridWidth = 350;
constexpr int kMotionGridHeight = 305;

struct GridRect {
    int left, top, width, height;
};
struct WindowRect {
    int left, top, right, bottom;
};

// The window rectangle of a device window; top and bottom stay inside the
// area's last row.
WindowRect GridToWindow(const GridRect& grid, int areaWidth, int areaHeight);
GridRect WindowToGrid(const WindowRect& window, int areaWidth, int areaHeight);

// A window alarms when its measured level reaches its threshold.
inline bool MotionAlarmed(uint8_t level, uint8_t threshold) { return level >= threshold; }

} // namespace media
