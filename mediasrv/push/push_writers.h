#pragma once
// The two writers of a push viewer: JPEG pictures from the video ring through
// a frame copier, and the audio ring's PES packets one entry at a time.

#include "buffer_info_dup.h"
#include "frame_ring.h"
#include "http_client_thread.h"

#include <memory>

class MJPEGClientThread : public HTTPClientThread {
public:
    // ring: the video ring, read through a copier of MJPEG pictures.
    MJPEGClientThread(FrameRing* ring, const PushTimeouts& timeouts);
    ~MJPEGClientThread() override;

protected:
    Fetch nextFrame(bool first, const uint8_t** body, size_t* length) override;
    void Wake() override;

private:
    tag_FrameBufferPtr stream_;
    std::unique_ptr<BufferInfoDup> copier_;
};

class PCMUClientThread : public HTTPClientThread {
public:
    // An audio frame is at most 2,048 bytes; the buffer has room to spare.
    static constexpr size_t kFrameBufferSize = 2052;

    explicit PCMUClientThread(FrameRing* ring, const PushTimeouts& timeouts);
    ~PCMUClientThread() override;

protected:
    Fetch nextFrame(bool first, const uint8_t** body, size_t* length) override;

private:
    FrameRing* const ring_;
    unsigned readIndex_ = 0;
    uint8_t frame_[kFrameBufferSize];
};
