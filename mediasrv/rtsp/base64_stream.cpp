/*
 * Turns Base64 text into bytes, four characters into three, with bits_ and count_ carrying an
 * unfinished group from one decode call to the next.
 */
#include "base64_stream.h"

namespace {
int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

size_t Base64Stream::decode(const char* in, size_t length, uint8_t* out, size_t room)
{
    size_t written = 0;
    // Group state moves on even when out is full, so the next call stays aligned with the input.
    auto put = [&](uint8_t b) {
        if (written < room)
            out[written++] = b;
    };
    for (size_t i = 0; i < length; ++i) {
        char c = in[i];
        // For "TQ==" the first '=' finds two characters and writes 0x4D; the second finds count_
        // at 0 and writes nothing.
        if (c == '=') {
            // "xx==" ends with one byte, "xxx=" with two; a new group starts after it.
            if (count_ == 2)
                put(uint8_t(bits_ >> 4));
            else if (count_ == 3)
                put(uint8_t(bits_ >> 10)), put(uint8_t(bits_ >> 2));
            bits_ = 0;
            count_ = 0;
            continue;
        }
        int v = valueOf(c);
        if (v < 0)
            continue;
        // "TWFu" adds 19, 22, 5 and 46, six bits each, which leave as 0x4D 0x61 0x6E.
        bits_ = (bits_ << 6) | unsigned(v);
        if (++count_ == 4) {
            put(uint8_t(bits_ >> 16));
            put(uint8_t(bits_ >> 8));
            put(uint8_t(bits_));
            bits_ = 0;
            count_ = 0;
        }
    }
    return written;
}
