/*
 * Copies the leading headers of a key frame into a fixed buffer by hopping from one start code to
 * the next, and prints such a copy as hex.
 */
#include "mpeg4_config.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr uint8_t kVosStartCode = 0xB0;
bool isVolStartCode(uint8_t code) { return (code & 0xF0) == 0x20; }

// Offset of the next start code prefix 00 00 01 at or after from, or length.
size_t nextStartCode(const uint8_t* es, size_t length, size_t from)
{
    for (size_t i = from; i + 3 <= length; ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1)
            return i;
    return length;
}
} // namespace

bool extractMpeg4Config(const uint8_t* es, size_t length, Mpeg4Config& out)
{
    if (length < 5 || es[0] != 0 || es[1] != 0 || es[2] != 1 || es[3] != kVosStartCode)
        return false;
    // The four extra bytes let a closing start code at offset 256 be seen whole, so headers of
    // exactly 256 bytes still fit.
    size_t limit = length < kMaxMpeg4ConfigBytes + 4 ? length : kMaxMpeg4ConfigBytes + 4;
    size_t at = 0;
    bool volSeen = false;
    for (;;) {
        // Adding 3 steps over the prefix just found; otherwise the search would stop at the same
        // place again.
        at = nextStartCode(es, limit, at + 3);
        if (at + 4 > limit)
            return false;
        if (volSeen)
            break;
        volSeen = isVolStartCode(es[at + 3]);
    }
    if (at > kMaxMpeg4ConfigBytes)
        return false;
    std::memcpy(out.bytes, es, at);
    out.length = at;
    out.profileLevel = es[4];
    return true;
}

void mpeg4ConfigText(const Mpeg4Config& config, char* out, size_t size)
{
    if (size == 0)
        return;
    size_t n = 0;
    // Stops while a byte's two digits and the terminator still fit: size 5 gives two bytes, size 4
    // only one.
    for (size_t i = 0; i < config.length && n + 2 < size; ++i, n += 2)
        std::snprintf(out + n, 3, "%02X", config.bytes[i]);
    out[n] = '\0';
}
