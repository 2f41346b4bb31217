/*
 * Builds the header byte by byte with shifts, so the result does not depend on host byte order or
 * alignment. The caller provides the room and puts the payload right after the returned length.
 */
#include "rtp_packet.h"

namespace rtp {

size_t writeHeader(uint8_t* out, uint8_t channel, uint8_t payloadType, bool marker, uint16_t sequence,
                   uint32_t timestamp, uint32_t ssrc, size_t payloadLength)
{
    size_t h = 0;
    if (channel != kNotInterleaved) {
        // The prefix length covers the RTP header too: 1400 payload bytes give 1412, written as 05
        // 84.
        size_t rtpLength = kHeaderSize + payloadLength;
        out[0] = '$';
        out[1] = channel;
        out[2] = uint8_t(rtpLength >> 8);
        out[3] = uint8_t(rtpLength);
        h = kInterleavedPrefixSize;
    }
    uint8_t* r = out + h;
    r[0] = 0x80;
    r[1] = uint8_t((marker ? 0x80 : 0) | (payloadType & 0x7F));
    r[2] = uint8_t(sequence >> 8);
    r[3] = uint8_t(sequence);
    r[4] = uint8_t(timestamp >> 24);
    r[5] = uint8_t(timestamp >> 16);
    r[6] = uint8_t(timestamp >> 8);
    r[7] = uint8_t(timestamp);
    r[8] = uint8_t(ssrc >> 24);
    r[9] = uint8_t(ssrc >> 16);
    r[10] = uint8_t(ssrc >> 8);
    r[11] = uint8_t(ssrc);
    return h + kHeaderSize;
}

} // namespace rtp
