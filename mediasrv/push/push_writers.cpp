/*
 * Gives a push viewer's thread one body at a time: the JPEG data behind a video frame's PES
 * header, or an audio PES packet with its header left on. Both writers answer Frame with body and
 * length set, Skip for an entry they can't use, and Stopped once the viewer ends. Waits run in
 * slices of waitSliceMs so that a stop is noticed; the wait for the first picture has no slice and
 * relies on Wake.
 */
#include "push_writers.h"

#include <cstring>

namespace {
constexpr char kVideoError[] = "[MJPEGClientThread]SendError---1";
constexpr char kAudioError[] = "[PCMUClientThread]SendError---1";
constexpr unsigned kPesHeaderFixed = 9; // start code, id, length, flags, header data length
} // namespace

MJPEGClientThread::MJPEGClientThread(FrameRing* ring, const PushTimeouts& timeouts)
    : HTTPClientThread("image/jpeg", kVideoError, timeouts),
      stream_{ring, ring->semId(), media::kStreamTypeMjpeg},
      copier_(new BufferInfoDup(media::kStreamMjpeg, &stream_, nullptr))
{
}

// Stopping here matters: once the base destructor runs, copier_ is gone and calls no longer reach
// this class's nextFrame and Wake.
MJPEGClientThread::~MJPEGClientThread() { Stop(); }

void MJPEGClientThread::Wake()
{
    HTTPClientThread::Wake();
    // Releases a writer waiting for its first picture.
    copier_->stop();
}

HTTPClientThread::Fetch MJPEGClientThread::nextFrame(bool first, const uint8_t** body, size_t* length)
{
    const uint8_t* copy = nullptr;
    if (first) {
        copy = copier_->getFirstBufferInfo();
    } else {
        // In slices, so that a stop is seen while no picture comes.
        while (copy == nullptr && !stopping())
            copy = copier_->getBufferInfo(timeouts_.waitSliceMs);
    }
    if (copy == nullptr || stopping())
        return Fetch::Stopped;
    // The picture starts behind the 9 fixed bytes and the pes[8] bytes of optional header data.
    // With pes[8] = 5 and a frame of 1014 bytes, the body is the 1000 bytes from offset 14.
    const uint8_t* pes = copyPes(copy);
    uint32_t frameLength = copyEntry(copy)->length;
    // The ring is shared with MPEG-4: around a codec switch its frames are not ours.
    if (frameLength <= kPesHeaderFixed || !media::isJpegStream(pes[3]) || kPesHeaderFixed + pes[8] >= frameLength)
        return Fetch::Skip;
    *body = pes + kPesHeaderFixed + pes[8];
    *length = frameLength - kPesHeaderFixed - pes[8];
    return Fetch::Frame;
}

PCMUClientThread::PCMUClientThread(FrameRing* ring, const PushTimeouts& timeouts)
    : HTTPClientThread("audio/basic", kAudioError, timeouts),
      ring_(ring)
{
}

PCMUClientThread::~PCMUClientThread() { Stop(); }

HTTPClientThread::Fetch PCMUClientThread::nextFrame(bool first, const uint8_t** body, size_t* length)
{
    // Begins at the entry being written, so a new viewer hears live sound rather than the ring's
    // backlog.
    readIndex_ = first ? ring_->writeIndex() : ring_->next(readIndex_);
    int taken;
    // 0 means nothing came within the slice, so the same entry is tried again; a negative result
    // ends the viewer.
    while ((taken = ring_->takeEntry(readIndex_, timeouts_.waitSliceMs)) == 0)
        if (stopping())
            return Fetch::Stopped;
    if (taken < 0)
        return Fetch::Stopped;
    uint32_t pesLength = 0;
    const uint8_t* pes = ring_->pesPacket(readIndex_, &pesLength);
    bool fits = pes != nullptr && pesLength <= sizeof frame_;
    if (fits)
        std::memcpy(frame_, pes, pesLength);
    // The body points into frame_, so the entry is given back before sending and a slow viewer
    // doesn't hold it.
    ring_->releaseEntry(readIndex_);
    if (!fits)
        return Fetch::Skip;
    *body = frame_;
    *length = pesLength;
    return Fetch::Frame;
}
