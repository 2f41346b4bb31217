/*
 * Keeps one request at a time open on a source: each delivered frame goes to the manager by
 * payload type, then the next is requested into the same buffer. Frames of other types or of size
 * zero are dropped, but the chain continues.
 */
#include "frame_sink.h"

#include "stream_manager.h"

CFrameSink::CFrameSink(unsigned bufferSize, CStreamManager& manager) : buffer_(bufferSize), manager_(manager) {}

CFrameSink::~CFrameSink() { StopPlaying(); }

bool CFrameSink::StartPlaying(CFramedSource& source)
{
    if (source_ != nullptr)
        return false;
    source_ = &source;
    ContinuePlaying();
    return true;
}

void CFrameSink::StopPlaying()
{
    if (source_ != nullptr)
        source_->StopGettingFrames();
    source_ = nullptr;
}

void CFrameSink::ContinuePlaying()
{
    if (source_ != nullptr)
        source_->GetNextFrame(buffer_.data(), unsigned(buffer_.size()), AfterGettingFrame, this);
}

void CFrameSink::AfterGettingFrame(void* sinkData, unsigned frameSize, unsigned, uint32_t rtpTimestamp,
                                   const FirstPacketStamps& stamps, uint8_t payloadType)
{
    CFrameSink& sink = *static_cast<CFrameSink*>(sinkData);
    if (frameSize > 0 && payloadType == kPayloadMpeg4) {
        // The video clock runs at 90 kHz, so timestamp 180000 becomes 2000 ms.
        sink.manager_.PutVideoFrame(sink.buffer_.data(), rtpTimestamp, frameSize, int(rtpTimestamp / 90));
    } else if (frameSize > 0 && payloadType == kPayloadPcmu) {
        // Milliseconds on the tick clock: the first audio packet's arrival
        // plus the RTP time since it.
        uint32_t elapsed = rtpTimestamp - stamps.audioTimestamp;
        // At 8 kHz, 1600 ticks are 200 ms. Unsigned subtraction keeps elapsed right when the RTP
        // timestamp wraps past zero.
        int timeMs = int(uint32_t(stamps.audioTick + uint32_t(elapsed * 0.125)));
        sink.manager_.PutAudioFrame(sink.buffer_.data(), rtpTimestamp, frameSize, timeMs);
    }
    sink.ContinuePlaying();
}
