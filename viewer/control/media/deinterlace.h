#pragma once
// Vertical triangle deinterlace filter: each inner row becomes a quarter of
// the row above, half of itself and a quarter of the row below, byte by byte
// whatever the pixel format. The first and last rows are copied unchanged.
#include <cstddef>
#include <cstdint>

namespace media {

void TriangleFilter(const uint8_t* source, uint8_t* destination, int rows, size_t rowBytes);

} // namespace media
