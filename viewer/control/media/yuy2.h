#pragma once
// Packed BGR to YUY2 (Y0 U Y1 V for each pair of pixels, BT.601 studio range),
// the format the DirectDraw output's offscreen surface takes.
#include <cstdint>

namespace media {

constexpr int kYuy2BytesPerPixel = 2;

// One row of width pixels; each pair's chroma is the mean of its two pixels'
// (an odd last pixel pairs with itself). yuy2 holds (width + 1) / 2 * 4 bytes.
void BgrRowToYuy2(const uint8_t* bgr, int width, uint8_t* yuy2);

} // namespace media
