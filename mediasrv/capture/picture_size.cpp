/*
 * Finds a picture's width and height in its headers without decoding it. For MPEG-4 it searches
 * for a start code and walks the fields with BitReader, as they are not byte aligned; for JPEG it
 * steps from segment to segment. Both functions return false and leave *out unchanged when the
 * data ends early.
 */
#include "picture_size.h"

namespace {

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), bits_(size * 8) {}
    // False when the data ends first.
    bool read(unsigned count, uint32_t* value)
    {
        // pos_ never passes bits_, so the subtraction cannot wrap.
        if (bits_ - pos_ < count)
            return false;
        uint32_t v = 0;
        // Bits are taken from the most significant end of each byte.
        for (unsigned i = 0; i < count; ++i, ++pos_)
            v = v << 1 | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
        *value = v;
        return true;
    }
    bool skip(unsigned count)
    {
        uint32_t ignored;
        // read gathers at most 32 bits, so long skips go in pieces: 79 is 24 + 24 + 24 + 7.
        while (count > 24) {
            if (!read(24, &ignored))
                return false;
            count -= 24;
        }
        return read(count, &ignored);
    }

private:
    const uint8_t* data_;
    size_t bits_;
    size_t pos_ = 0;
};

constexpr uint8_t kVolStartFirst = 0x20, kVolStartLast = 0x2F;
constexpr unsigned kVbvParameterBits = 79;
constexpr uint32_t kExtendedPar = 15;

} // namespace

bool mpeg4PictureSize(const uint8_t* es, size_t size, PictureSize* out)
{
    // The first matching start code decides; a header that fails to parse ends the search.
    for (size_t i = 0; i + 4 <= size; ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1 || es[i + 3] < kVolStartFirst || es[i + 3] > kVolStartLast)
            continue;
        BitReader b(es + i + 4, size - i - 4);
        uint32_t v = 0, resolution = 0, width = 0, height = 0;
        if (!b.skip(1 + 8) || !b.read(1, &v) || (v && !b.skip(4 + 3))) // object type; layer identifier
            return false;
        if (!b.read(4, &v) || (v == kExtendedPar && !b.skip(16))) // aspect ratio
            return false;
        if (!b.read(1, &v)) // control parameters
            return false;
        if (v && (!b.skip(2 + 1) || !b.read(1, &v) || (v && !b.skip(kVbvParameterBits))))
            return false;
        if (!b.read(2, &v) || v != 0) // shape: rectangular only
            return false;
        if (!b.skip(1) || !b.read(16, &resolution) || !b.skip(1) || !b.read(1, &v))
            return false;
        if (v) { // fixed rate: an increment of as many bits as resolution - 1 needs
            unsigned bits = 1;
            // A resolution of 30 gives 5 bits, since 16 < 30 <= 32; the minimum is 1.
            while (bits < 16 && (1u << bits) < resolution)
                ++bits;
            if (!b.skip(bits))
                return false;
        }
        if (!b.skip(1) || !b.read(13, &width) || !b.skip(1) || !b.read(13, &height))
            return false;
        out->width = width;
        out->height = height;
        return true;
    }
    return false;
}

bool jpegPictureSize(const uint8_t* picture, size_t size, PictureSize* out)
{
    if (size < 4 || picture[0] != 0xFF || picture[1] != 0xD8)
        return false;
    size_t pos = 2;
    while (pos + 4 <= size && picture[pos] == 0xFF) {
        uint8_t marker = picture[pos + 1];
        size_t length = size_t(picture[pos + 2]) << 8 | picture[pos + 3];
        // C4, C8 and CC lie in the range but are not frame headers.
        bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            if (pos + 9 > size)
                return false;
            out->height = unsigned(picture[pos + 5]) << 8 | picture[pos + 6];
            out->width = unsigned(picture[pos + 7]) << 8 | picture[pos + 8];
            return true;
        }
        // Scan data has no segment lengths to step over, and a length below 2 cannot cover its own
        // two bytes.
        if (marker == 0xDA || length < 2)
            return false;
        // The length includes its own two bytes but not the marker's.
        pos += 2 + length;
    }
    return false;
}
