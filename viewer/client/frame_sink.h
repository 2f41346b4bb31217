#pragma once
// The sink that plays one RTP source: asks it for frame after frame and hands
// MPEG-4 video and mu-law audio frames to the stream manager.
#include "rtp_source.h"

#include <vector>

class CStreamManager;

class CFrameSink {
public:
    CFrameSink(unsigned bufferSize, CStreamManager& manager);
    ~CFrameSink();
    CFrameSink(const CFrameSink&) = delete;
    CFrameSink& operator=(const CFrameSink&) = delete;

    bool StartPlaying(CFramedSource& source);
    void StopPlaying();
    bool IsPlaying() const { return source_ != nullptr; }

private:
    static void AfterGettingFrame(void* sink, unsigned frameSize, unsigned truncatedBytes, uint32_t rtpTimestamp,
                                  const FirstPacketStamps& stamps, uint8_t payloadType);
    void ContinuePlaying();

    std::vector<uint8_t> buffer_;
    CStreamManager& manager_;
    CFramedSource* source_ = nullptr;
};
