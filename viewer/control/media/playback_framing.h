#pragma once
// Splitting a mu-law frame over the player's sound buffers: each buffer holds
// at most bufferSamples samples and is queued at the length it really holds,
// so a long frame is never cut short and a short one never plays stale bytes.
#include <cstddef>
#include <vector>

namespace media {

struct PlaybackChunk {
    size_t offset;  // first mu-law byte of the frame in this buffer
    size_t samples; // samples in the buffer; queued as samples * 2 bytes
};

std::vector<PlaybackChunk> SplitForPlayback(size_t frameBytes, size_t bufferSamples);

} // namespace media
