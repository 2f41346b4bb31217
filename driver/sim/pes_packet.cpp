/*
 * Builds one zero-filled PES packet in a single buffer, writing the header, the same time stamp as
 * both PTS and DTS, the optional motion block and the payload.
 */
#include "pes_packet.h"

#include <cstring>

namespace {

// PTS/DTS field: prefix, bits 32..30, marker, bits 29..15, marker, bits 14..0, marker.
void putTimestamp(uint8_t* p, uint8_t prefix, uint64_t t)
{
    p[0] = uint8_t(prefix << 4 | ((t >> 29) & 0x0E) | 1);
    p[1] = uint8_t(t >> 22);
    p[2] = uint8_t(((t >> 14) & 0xFE) | 1);
    p[3] = uint8_t(t >> 7);
    p[4] = uint8_t(((t << 1) & 0xFE) | 1);
}

} // namespace

std::vector<uint8_t> buildPesPacket(uint8_t streamId, uint64_t pts90k, const uint8_t* motion, const uint8_t* payload,
                                    size_t size)
{
    size_t header = motion ? kPesHeaderWithMotion : kPesHeaderShort;
    // Rounds up to whole units: 32 + 40 = 72 bytes become 96.
    size_t total = (header + size + kChipFrameUnit - 1) / kChipFrameUnit * kChipFrameUnit;
    std::vector<uint8_t> p(total, 0);
    p[2] = 1;
    p[3] = streamId;
    size_t length = total - 6;
    // The length counts what follows byte 5, padding included; one that needs more than 16 bits
    // stays 0.
    if (length <= 0xFFFF) {
        p[4] = uint8_t(length >> 8);
        p[5] = uint8_t(length);
    }
    p[6] = 0x87;
    p[7] = 0xC0;
    p[8] = uint8_t(header - 9);
    putTimestamp(&p[9], 3, pts90k);
    putTimestamp(&p[14], 1, pts90k);
    p[19] = 0x0F;
    p[20] = motion ? 0xD3 : 0x8B;
    if (motion)
        std::memcpy(&p[kPesHeaderShort], motion, kMotionDataBytes);
    if (size)
        std::memcpy(&p[header], payload, size);
    return p;
}
