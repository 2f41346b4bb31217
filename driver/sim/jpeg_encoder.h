#pragma once
#include <cstdint>
#include <vector>

#include "picture.h"

// Baseline JPEG through libjpeg-turbo straight from the 4:2:0 planes. The
// picture starts with SOI and the 16-byte JFIF APP0 segment, after which the
// driver inserts its comment segment.
class JpegEncoder {
public:
    // Appends the picture at quality 1 to 100 to out; false on failure.
    bool encode(const Picture& picture, int quality, std::vector<uint8_t>& out);
};
