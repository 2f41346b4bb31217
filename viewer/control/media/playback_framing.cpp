/*
 * Cuts a frame into consecutive chunks of offset and length, the last possibly shorter.
 */
#include "playback_framing.h"

#include <algorithm>

namespace media {

std::vector<PlaybackChunk> SplitForPlayback(size_t frameBytes, size_t bufferSamples)
{
    std::vector<PlaybackChunk> chunks;
    // A step of zero would never end the loop.
    if (bufferSamples == 0)
        return chunks;
    for (size_t at = 0; at < frameBytes; at += bufferSamples)
        chunks.push_back({at, std::min(bufferSamples, frameBytes - at)});
    return chunks;
}

} // namespace media
