/*
 * Blends rows in 8-bit fixed point from source into destination; the two must not overlap, since a
 * source row is read again for the row below it.
 */
#include "deinterlace.h"

#include <cstring>

namespace media {

namespace {

constexpr int kCentreWeight = 128;
constexpr int kSideWeight = (256 - kCentreWeight) / 2;

} // namespace

void TriangleFilter(const uint8_t* source, uint8_t* destination, int rows, size_t rowBytes)
{
    if (rows <= 0)
        return;
    std::memcpy(destination, source, rowBytes);
    for (int y = 1; y < rows - 1; ++y) {
        const uint8_t* above = source + size_t(y - 1) * rowBytes;
        const uint8_t* row = above + rowBytes;
        const uint8_t* below = row + rowBytes;
        uint8_t* out = destination + size_t(y) * rowBytes;
        // The weights 128, 64 and 64 sum to 256, so the shift divides: 10 above, 20, and 40 below
        // give 5760 >> 8 = 22.
        for (size_t x = 0; x < rowBytes; ++x)
            out[x] = uint8_t((kCentreWeight * row[x] + kSideWeight * (above[x] + below[x])) >> 8);
    }
    if (rows > 1)
        std::memcpy(destination + size_t(rows - 1) * rowBytes, source + size_t(rows - 1) * rowBytes, rowBytes);
}

} // namespace media
