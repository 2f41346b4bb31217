#pragma once
// RTP packets as the senders write them: an optional 4-byte interleaved
// prefix ('$', channel, 16-bit length of what follows), the 12-byte RTP
// header (version 2, no padding, extension or CSRC), then the payload.
// Multi-byte fields big-endian.

#include <cstddef>
#include <cstdint>

namespace rtp {

constexpr size_t kHeaderSize = 12;
constexpr size_t kInterleavedPrefixSize = 4;
constexpr size_t kMaxChunk = 1400; // payload bytes per video packet
constexpr uint8_t kNotInterleaved = 255;
constexpr uint8_t kPayloadMpeg4 = 96;
constexpr uint8_t kPayloadPcmu = 0;
constexpr uint32_t kVideoClock = 90000;
constexpr uint32_t kAudioClock = 8000;

// Writes the prefix (when channel is not kNotInterleaved) and the RTP header
// for a payload of payloadLength bytes; returns the bytes written (16 or 12).
size_t writeHeader(uint8_t* out, uint8_t channel, uint8_t payloadType, bool marker, uint16_t sequence,
                   uint32_t timestamp, uint32_t ssrc, size_t payloadLength);

// Cuts a frame into payload chunks of at most kMaxChunk bytes; the last
// chunk of the frame carries the marker bit.
class FrameChunker {
public:
    void begin(const uint8_t* data, size_t length, size_t chunk = kMaxChunk)
    {
        next_ = data;
        left_ = length;
        chunk_ = chunk;
    }
    bool done() const { return left_ == 0; }
    // The next chunk and its length; *last set for the frame's final chunk.
    const uint8_t* next(size_t* length, bool* last)
    {
        const uint8_t* at = next_;
        *length = left_ < chunk_ ? left_ : chunk_;
        next_ += *length;
        left_ -= *length;
        *last = left_ == 0;
        return at;
    }

private:
    const uint8_t* next_ = nullptr;
    size_t left_ = 0;
    size_t chunk_ = kMaxChunk;
};

} // namespace rtp
