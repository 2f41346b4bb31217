#pragma once
// The MPEG-4 decoder configuration of a key frame: its visual object
// sequence, visual object and video object layer headers, from the VOS start
// code to the first start code after the VOL header.

#include <cstddef>
#include <cstdint>

constexpr size_t kMaxMpeg4ConfigBytes = 256;
constexpr size_t kMpeg4ConfigTextSize = 2 * kMaxMpeg4ConfigBytes + 1;

struct Mpeg4Config {
    uint8_t bytes[kMaxMpeg4ConfigBytes];
    size_t length = 0;
    uint8_t profileLevel = 0; // the byte after the VOS start code
};

// es[0, length): an elementary stream that should begin 00 00 01 B0. False
// when it does not, when no VOL header follows, or when the headers do not
// end within kMaxMpeg4ConfigBytes.
bool extractMpeg4Config(const uint8_t* es, size_t length, Mpeg4Config& out);
// The configuration as upper-case hex digits ("%02X" each).
void mpeg4ConfigText(const Mpeg4Config& config, char* out, size_t size);
