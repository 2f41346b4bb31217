#pragma once
// Builders of frames as the codec chip delivers them (8-byte record, then the
// PES packet), for the capture tests.

#include "frame_header.h"
#include "media_records.h"

#include <cstdint>
#include <vector>

namespace capturetest {

struct FrameSpec {
    uint8_t streamId = media::kStreamMpeg4;
    uint8_t frameKind = media::kFrameKindVideo;
    uint8_t pictureCode = 0;
    unsigned headerData = media::kChipHeaderDataLength;
    uint64_t pts = 0;
    uint8_t byte20 = 0xFF;        // PES byte 20 as delivered
    uint32_t length = 0;          // PES packet bytes (a multiple of 32); 0: smallest that holds the picture
    std::vector<uint8_t> picture; // elementary stream; padded with a byte pattern up to length
};

inline void putPts(uint8_t* p, uint64_t pts)
{
    p[0] = uint8_t(0x21 | ((pts >> 29) & 0x0E));
    p[1] = uint8_t(pts >> 22);
    p[2] = uint8_t(((pts >> 14) & 0xFE) | 1);
    p[3] = uint8_t(pts >> 7);
    p[4] = uint8_t(((pts << 1) & 0xFE) | 1);
}

// The chip's frame record followed by the PES packet.
inline std::vector<uint8_t> chipFrame(const FrameSpec& s)
{
    uint32_t header = media::kPesFixedSize + s.headerData;
    uint32_t length = s.length ? s.length : (header + uint32_t(s.picture.size()) + 31) / 32 * 32;
    std::vector<uint8_t> f(kChipFrameRecordSize + length);
    uint8_t* rec = f.data();
    unsigned units = length / 32;
    rec[0] = s.frameKind;
    rec[1] = uint8_t(s.pictureCode << 4 | 0x08);
    rec[2] = uint8_t(units);
    rec[3] = uint8_t(units >> 8);
    rec[4] = 0x01;
    rec[5] = s.streamId;
    uint8_t* pes = rec + kChipFrameRecordSize;
    pes[0] = 0;
    pes[1] = 0;
    pes[2] = 1;
    pes[3] = s.streamId;
    uint32_t packetLength = length - 6;
    pes[4] = uint8_t(packetLength >= 65536 ? 0 : packetLength >> 8);
    pes[5] = uint8_t(packetLength >= 65536 ? 0 : packetLength);
    pes[6] = 0x81;
    pes[7] = 0x80;
    pes[8] = uint8_t(s.headerData);
    for (uint32_t i = 9; i < header && i < length; ++i)
        pes[i] = uint8_t(0xA0 + i); // optional fields and, with 95 bytes, motion data
    putPts(pes + 9, s.pts);
    if (header > media::kFormatMarkerOffset && length > media::kFormatMarkerOffset)
        pes[media::kFormatMarkerOffset] = s.byte20;
    for (uint32_t i = header; i < length; ++i) {
        uint32_t at = i - header;
        pes[i] = at < s.picture.size() ? s.picture[at] : uint8_t(at * 7 + 3);
    }
    return f;
}

// A JPEG start with an APP0 segment of appLength and, when commentLength is
// not 0, a comment segment of that length (zero payload), as the driver inserts.
inline std::vector<uint8_t> jpegStart(unsigned appLength, unsigned commentLength)
{
    std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xE0, uint8_t(appLength >> 8), uint8_t(appLength)};
    j.resize(4 + appLength, 0x4A);
    if (commentLength) {
        j.insert(j.end(), {0xFF, 0xFE, uint8_t(commentLength >> 8), uint8_t(commentLength)});
        j.resize(j.size() + commentLength - 2, 0);
    }
    j.insert(j.end(), {0xFF, 0xDB, 0x00, 0x43});
    return j;
}

} // namespace capturetest
