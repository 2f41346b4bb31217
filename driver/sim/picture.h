/*
 * Holds one picture as three planes and gives row pointers into them; resize must come first,
 * since it sets the strides.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A 4:2:0 picture whose planes are padded to whole 16 x 16 macroblocks, as
// both encoders read them.
struct Picture {
    int width = 0;
    int height = 0;
    int strideY = 0;
    int strideC = 0;
    int paddedHeight = 0;
    std::vector<uint8_t> y, u, v;

    void resize(int w, int h)
    {
        width = w;
        height = h;
        // Rounds up to a multiple of 16: 180 becomes 192, 720 stays.
        strideY = (w + 15) & ~15;
        strideC = strideY / 2;
        paddedHeight = (h + 15) & ~15;
        // Luma 16 with chroma 128 is black.
        y.assign(size_t(strideY) * paddedHeight, 16);
        u.assign(size_t(strideC) * (paddedHeight / 2), 128);
        v.assign(size_t(strideC) * (paddedHeight / 2), 128);
    }
    uint8_t* rowY(int r) { return y.data() + size_t(r) * strideY; }
    uint8_t* rowU(int r) { return u.data() + size_t(r) * strideC; }
    uint8_t* rowV(int r) { return v.data() + size_t(r) * strideC; }
    const uint8_t* rowY(int r) const { return y.data() + size_t(r) * strideY; }
};
