#pragma once
// Standard Base64 decoding of a tunnel's POST body, read by read: a block
// that ends inside a 4-character group keeps the rest for the next block.
// Characters outside the alphabet (line breaks) are skipped.

#include <cstddef>
#include <cstdint>

class Base64Stream {
public:
    // Decodes in[0, length) into out, at most room bytes; the count written.
    // Bytes that do not fit are dropped.
    size_t decode(const char* in, size_t length, uint8_t* out, size_t room);
    void reset() { bits_ = 0; count_ = 0; }

private:
    uint32_t bits_ = 0;
    int count_ = 0;  // 6-bit groups held in bits_
};
