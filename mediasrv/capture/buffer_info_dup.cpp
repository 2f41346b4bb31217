/*
 * Frames go from the shared ring into two private buffers that one reader takes in turn.
 * getFirstBufferInfo fills the first buffer on the reader's own thread and sets go_; from then on
 * Execute fills whichever buffer is free, through nextEntry and copyEntryTo, and getBufferInfo
 * hands them out. mutex_ guards the buffer flags but is dropped during ring work, when busy_ marks
 * the owner of the read position. getFirstBufferInfo has to succeed before getBufferInfo can
 * deliver anything.
 */
#include "buffer_info_dup.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
constexpr int kCopierPriority = -15;
constexpr uint32_t kMaxLag = media::kRingEntryCount / 2;

bool isVideoEntry(const tag_FrameEntry* e) { return (e->frameKind & media::kFrameKindMask) == media::kFrameKindVideo; }
} // namespace

// bufferSize_ reads ring_, which is declared before it and so is set first. Start comes last
// because the new thread relies on these members.
BufferInfoDup::BufferInfoDup(unsigned streamId, const tag_FrameBufferPtr* stream, KeyFrameRequest keyFrameRequest)
    : streamId_(streamId),
      ring_(stream->ring),
      keyFrameRequest_(keyFrameRequest),
      bufferSize_(sizeof(tag_FrameEntry) + ring_->maxFrameSize())
{
    for (auto& b : buffers_)
        b.reset(new uint8_t[bufferSize_]());
    readIndex_ = ring_->writeIndex();
    Start(nullptr);
}

// The thread is joined here, while the members it uses and the Wake override that Stop needs still
// exist.
BufferInfoDup::~BufferInfoDup() { Stop(); }

void BufferInfoDup::Wake()
{
    // The stop flag is already set: once the lock was free, a waiter has
    // either seen it or sleeps where notify() reaches it.
    std::unique_lock<std::mutex> lock(mutex_);
    lock.unlock();
    changed_.notify();
}

void BufferInfoDup::rearmLocked(std::unique_lock<std::mutex>& lock)
{
    // The copier fetches without the lock, so a running fetch must end first, or it would mark a
    // buffer filled after the flags were cleared.
    changed_.wait(lock, [this] { return !busy_; });
    go_ = false;
    filled_[0] = filled_[1] = false;
    held_ = -1;
    fill_ = current_;
}

void BufferInfoDup::Initial()
{
    std::unique_lock<std::mutex> lock(mutex_);
    rearmLocked(lock);
}

bool BufferInfoDup::takeEntry(unsigned k)
{
    // The ring's call gives 1 when the entry is taken and a negative value on failure; other
    // results mean another try, and the short slices let a stop be noticed. Whoever gets true must
    // release the entry.
    while (!StopRequested()) {
        int rc = ring_->takeEntry(k, kWaitSliceMs);
        if (rc == 1)
            return true;
        if (rc < 0)
            return false;
    }
    return false;
}

bool BufferInfoDup::copyEntryTo(unsigned k, int target)
{
    size_t extent = ring_->frameExtent(k);
    if (extent == 0)
        return false;
    std::memcpy(buffers_[target].get(), ring_->entry(k), extent);
    return true;
}

const uint8_t* BufferInfoDup::getFirstBufferInfo()
{
    std::unique_lock<std::mutex> lock(mutex_);
    rearmLocked(lock);
    busy_ = true;
    int target = current_;
    lock.unlock();

    bool copied = false;
    unsigned k = ring_->writeIndex();
    while (takeEntry(k)) {
        const tag_FrameEntry* e = ring_->entry(k);
        if (e->pictureCode == media::kPictureCodeKey && copyEntryTo(k, target)) {
            lastSequence_ = e->sequence;
            ring_->releaseEntry(k);
            readIndex_ = ring_->next(k);
            copied = true;
            break;
        }
        if (keyFrameRequest_)
            keyFrameRequest_(streamId_ & 0x0F);
        ring_->releaseEntry(k);
        k = ring_->next(k);
    }

    lock.lock();
    busy_ = false;
    if (copied) {
        // Starting from buffer 0 this leaves held_ at 0 and both current_ and fill_ at 1, so the
        // copier fills buffer 1 while the reader uses 0.
        held_ = target;
        current_ ^= 1;
        fill_ = current_;
        go_ = true;
    }
    lock.unlock();
    changed_.notify();
    return copied ? buffers_[target].get() : nullptr;
}

const uint8_t* BufferInfoDup::getBufferInfo(int waitMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The reader is done with the frame it had: the copier may refill it.
    if (held_ >= 0) {
        held_ = -1;
        lock.unlock();
        changed_.notify();
        lock.lock();
    }
    auto ready = [this] { return filled_[current_] || StopRequested(); };
    if (waitMs == kWaitForever)
        changed_.wait(lock, ready);
    else
        changed_.waitUntil(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs), ready);
    // The flag is tested, not the stop: a frame already filled is still handed out after a stop.
    if (!filled_[current_])
        return nullptr;
    int target = current_;
    filled_[target] = false;
    held_ = target;
    current_ ^= 1;
    return buffers_[target].get();
}

int BufferInfoDup::newestKeyFrame(unsigned* found)
{
    // Complete entries, newest first, as long as they stay within half a ring
    // of the writer (the writer reaches them last).
    const unsigned count = ring_->entryCount();
    const unsigned w = ring_->writeIndex();
    for (unsigned back = 1; back <= kMaxLag + 1; ++back) {
        // Adding count first keeps the unsigned subtraction from going below zero: with 8 entries
        // and w at 2, back 3 gives 7.
        unsigned k = (w + count - back) % count;
        if (!takeEntry(k))
            return -1;
        const tag_FrameEntry* e = ring_->entry(k);
        // The unsigned lag holds across a wrap of the sequence, and an entry left over from long
        // ago gives a large lag and is passed over.
        uint32_t lag = ring_->sequence() - uint32_t(e->sequence);
        if (isVideoEntry(e) && e->pictureCode == media::kPictureCodeKey && lag <= kMaxLag) {
            *found = k;
            return 1;
        }
        ring_->releaseEntry(k);
    }
    return 0;
}

bool BufferInfoDup::resyncEntry(unsigned* k)
{
    if (mjpeg()) {
        *k = ring_->writeIndex();
        return takeEntry(*k);
    }
    int rc = newestKeyFrame(k);
    if (rc != 0)
        return rc == 1;
    // No key frame near the writer: the next one written.
    unsigned n = ring_->writeIndex();
    // Unlike getFirstBufferInfo, this loop asks for no key frame and relies on the encoder writing
    // one.
    while (takeEntry(n)) {
        const tag_FrameEntry* e = ring_->entry(n);
        if (isVideoEntry(e) && e->pictureCode == media::kPictureCodeKey) {
            *k = n;
            return true;
        }
        ring_->releaseEntry(n);
        n = ring_->next(n);
    }
    return false;
}

bool BufferInfoDup::nextEntry(unsigned* taken)
{
    unsigned k = readIndex_;
    for (;;) {
        if (!takeEntry(k))
            return false;
        const tag_FrameEntry* e = ring_->entry(k);
        if (isVideoEntry(e)) {
            uint32_t lag = ring_->sequence() - uint32_t(e->sequence);
            // After 41 only 42 continues the stream; 45, or 42 once the writer is more than half a
            // ring ahead, forces a resync.
            if (lag > kMaxLag || uint32_t(e->sequence) != lastSequence_ + 1) {
                // Released first, since resyncEntry takes entries itself and may come back to this
                // one.
                ring_->releaseEntry(k);
                if (!resyncEntry(&k))
                    return false;
                e = ring_->entry(k);
                // A viewer's stall is told apart from the device's by this line.
                const int32_t skipped = int32_t(uint32_t(e->sequence) - (lastSequence_ + 1));
                if (skipped > 0)
                    std::printf("frame copier %02X: %d frames skipped\n", streamId_, int(skipped));
            }
        }
        if (ring_->frameExtent(k) != 0) {
            *taken = k;
            return true;
        }
        // An entry whose fields do not fit it counts as read.
        lastSequence_ = e->sequence;
        ring_->releaseEntry(k);
        k = ring_->next(k);
    }
}

int BufferInfoDup::Execute(void*)
{
    setpriority(PRIO_PROCESS, unsigned(syscall(SYS_gettid)), kCopierPriority);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Both tests on the buffer are needed: filled_ protects a frame the reader has not taken
        // yet, held_ one it is still sending.
        changed_.wait(lock, [this] { return (go_ && !filled_[fill_] && held_ != fill_) || StopRequested(); });
        if (StopRequested())
            break;
        busy_ = true;
        int target = fill_;
        lock.unlock();

        unsigned k = 0;
        bool copied = false;
        if (nextEntry(&k)) {
            copied = copyEntryTo(k, target);
            lastSequence_ = ring_->entry(k)->sequence;
            ring_->releaseEntry(k);
            readIndex_ = ring_->next(k);
        }

        lock.lock();
        busy_ = false;
        if (copied) {
            filled_[target] = true;
            fill_ ^= 1;
        } else {
            go_ = false; // the ring failed: nothing more until the reader starts again
        }
        // Notified unlocked: the woken reader finds the lock free.
        lock.unlock();
        changed_.notify();
        lock.lock();
    }
    busy_ = false;
    lock.unlock();
    changed_.notify();
    return 0;
}
