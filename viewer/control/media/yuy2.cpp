/*
 * Converts one BGR row in integer arithmetic, taking luma from each pixel and chroma from the
 * rounded mean of a pair, four output bytes per pair.
 */
#include "yuy2.h"

#include "picture_format.h"

namespace media {
namespace {

// Fixed point with 8 fractional bits; +128 rounds.
uint8_t Luma(int b, int g, int r) { return uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
// The weights of each chroma sum to zero, so grey gives (0 + 128) >> 8 = 0, plus 128: neutral.
uint8_t ChromaBlue(int b, int g, int r) { return uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128); }
uint8_t ChromaRed(int b, int g, int r) { return uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128); }

} // namespace

void BgrRowToYuy2(const uint8_t* bgr, int width, uint8_t* yuy2)
{
    for (int x = 0; x < width; x += 2) {
        const uint8_t* p = bgr + x * kBgrBytesPerPixel;
        const uint8_t* q = x + 1 < width ? p + kBgrBytesPerPixel : p;
        const int b = (p[0] + q[0] + 1) / 2, g = (p[1] + q[1] + 1) / 2, r = (p[2] + q[2] + 1) / 2;
        yuy2[0] = Luma(p[0], p[1], p[2]);
        yuy2[1] = ChromaBlue(b, g, r);
        yuy2[2] = Luma(q[0], q[1], q[2]);
        yuy2[3] = ChromaRed(b, g, r);
        yuy2 += 4;
    }
}

} // namespace media
