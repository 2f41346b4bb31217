#pragma once
// Per-reader frame copier of the video ring. Its thread copies the next frame
// into one of two buffers while the reader sends the other one; it goes on to
// the following frame as soon as the reader has handed a buffer back, so it
// waits on the ring, not on the reader, while the reader keeps up. The first
// frame a reader gets is a key frame (MPEG-4) or a complete picture (MJPEG);
// a reader that falls more than half a ring behind, or misses a frame,
// resumes at the newest key frame still well inside the ring (or the next one
// written), an MJPEG reader at the newest picture.

#include "event_count.h"
#include "frame_ring.h"
#include "thread.h"

#include <cstdint>
#include <memory>
#include <mutex>

// A frame copy: the 20-byte entry header, then the payload area up to the
// frame's end.
inline const tag_FrameEntry* copyEntry(const uint8_t* copy) { return reinterpret_cast<const tag_FrameEntry*>(copy); }
inline const uint8_t* copyPes(const uint8_t* copy)
{
    return copy + sizeof(tag_FrameEntry) + uint16_t(copyEntry(copy)->payloadOffset);
}

class BufferInfoDup : public Thread {
public:
    // Asks the encoder for a key frame on the given channel (low four bits of
    // the stream id).
    using KeyFrameRequest = void (*)(unsigned channel);

    // Starts the copier on the ring of stream (a row of the stream table).
    // keyFrameRequest may be null.
    BufferInfoDup(unsigned streamId, const tag_FrameBufferPtr* stream, KeyFrameRequest keyFrameRequest);
    ~BufferInfoDup() override;

    // Re-arms the buffer signals; getFirstBufferInfo does it too.
    void Initial();
    // The first frame: waits from the ring's write index on for a key frame,
    // asking the encoder for one at every other frame. NULL once stopped.
    const uint8_t* getFirstBufferInfo();
    // Every later frame; the previously returned copy is overwritten from then
    // on. NULL once stopped, or when no frame came within waitMs.
    const uint8_t* getBufferInfo(int waitMs = kWaitForever);
    // Flag, wake, join.
    void stop() { Stop(); }

    unsigned streamId() const { return streamId_; }

protected:
    int Execute(void* arg) override;
    void Wake() override;

private:
    static constexpr int kWaitSliceMs = 100;

    bool mjpeg() const { return media::isJpegStream(streamId_); }
    // Takes entry k, waiting in slices while not stopped.
    bool takeEntry(unsigned k);
    // The next entry to copy (taken), from the read index on. False when stopped.
    bool nextEntry(unsigned* k);
    // Entry to resume at after a gap (taken). False when stopped.
    bool resyncEntry(unsigned* k);
    // 1 newest key frame near the writer found (taken), 0 none, -1 stopped.
    int newestKeyFrame(unsigned* found);
    // Copies entry k (taken) into buffer target; false for an entry whose
    // fields do not fit it.
    bool copyEntryTo(unsigned k, int target);
    void rearmLocked(std::unique_lock<std::mutex>& lock);

    const unsigned streamId_;
    FrameRing* const ring_;
    const KeyFrameRequest keyFrameRequest_;
    const size_t bufferSize_;
    std::unique_ptr<uint8_t[]> buffers_[2];

    // Owned by whoever holds busy_.
    unsigned readIndex_ = 0;
    uint32_t lastSequence_ = 0;

    std::mutex mutex_;
    EventCount changed_;
    bool go_ = false;   // the copier may fetch frames (from the first frame until re-armed)
    bool busy_ = false; // a frame is being fetched
    bool filled_[2] = {false, false};
    int current_ = 0; // the buffer the reader takes next
    int fill_ = 0;    // the buffer the copier fills next
    int held_ = -1;   // the buffer the reader is sending, -1 none
};
