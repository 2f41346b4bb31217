#pragma once
#include <cstdint>

// A 5 x 7 bitmap font for the chip's clock and on-screen text: digits,
// capital letters and a little punctuation; small letters use the capitals.
// Each glyph is seven rows, bit 4 the leftmost column.
struct Glyph5x7 {
    char c;
    uint8_t rows[7];
};

// Looks up the glyph of c; characters without one get '?'.
const Glyph5x7& glyphFor(char c);
