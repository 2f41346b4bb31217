/*
 * Passes frames from one writer to its readers through shared memory, guarded by one semaphore per
 * ring entry. resetForWriter must run before the first completeEntry: it leaves the writer holding
 * entry 0, and completeEntry moves that hold along the ring, taking the next entry before it
 * releases the finished one. Readers bracket their access with takeEntry and releaseEntry and get
 * the packet from pesPacket. Waits return 1 when the semaphore is taken, 0 on timeout and -1 on
 * failure.
 */
#include "frame_ring.h"

#include "sysv_ipc.h"

#include <cerrno>
#include <chrono>
#include <cstring>

int takeSemaphore(int semId, unsigned n, int waitMs)
{
    if (waitMs < 0) {
        for (;;) {
            if (P_Sem(semId, int(n)) == 0)
                return 1;
            if (errno != EINTR)
                return -1;
        }
    }
    using Clock = std::chrono::steady_clock;
    // Fixed once, so interrupted waits do not add up to more than waitMs. With 0 the semaphore is
    // still tried once.
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        int rc = P_Sem_timed(semId, int(n), int(left > 0 ? left : 0));
        if (rc == 0)
            return 1;
        if (rc == -1)
            return -1;
        if (Clock::now() >= deadline)
            return 0;
    }
}

int attachSegment(int key, int size, void** address)
{
    auto segment = AttachShm<void>(key, size);
    if (segment.failure == ShmFailure::kMissing)
        return -1;
    if (!segment)
        return -2;
    *address = segment.address;
    return 1;
}

FrameRing::FrameRing(void* segment, int semId, uint32_t maxFrameSize)
    : header_(static_cast<tag_FrameRingHeader*>(segment)),
      semId_(semId),
      maxFrameSize_(maxFrameSize)
{
}

FrameRing::~FrameRing()
{
    if (owned_)
        RemoveShm(header_);
}

FrameRing* FrameRing::attach(int shmKey, int semKey, uint32_t maxFrameSize)
{
    void* segment = nullptr;
    if (attachSegment(shmKey, int(media::ringSegmentSize(maxFrameSize)), &segment) != 1)
        return nullptr;
    int semId = OpenSem(semKey, int(media::kRingEntryCount));
    if (semId == -1) {
        // The ring object that would release the segment does not exist yet.
        RemoveShm(segment);
        return nullptr;
    }
    auto* ring = new FrameRing(segment, semId, maxFrameSize);
    ring->owned_ = true;
    return ring;
}

FrameRing* FrameRing::attachVideo()
{
    return attach(ipc::kVideoRingKey, ipc::kVideoRingSemKey, media::kVideoMaxFrameSize);
}

FrameRing* FrameRing::attachAudio()
{
    return attach(ipc::kAudioRingKey, ipc::kAudioRingSemKey, media::kAudioMaxFrameSize);
}

tag_FrameEntry* FrameRing::entry(unsigned k) const
{
    auto* base = reinterpret_cast<uint8_t*>(header_ + 1);
    return reinterpret_cast<tag_FrameEntry*>(base + size_t(k % entryCount()) * media::ringEntryStride(maxFrameSize_));
}

int FrameRing::resetForWriter()
{
    std::memset(static_cast<void*>(header_), 0, media::ringSegmentSize(maxFrameSize_));
    header_->maxFrameSize = maxFrameSize_;
    header_->entryCount = entryCount();
    header_->resetFlag = 1;
    for (unsigned k = 0; k < entryCount(); ++k) {
        if (SetSemVal(semId_, int(k), 1) != 1)
            return -1;
    }
    return takeSemaphore(semId_, 0, kWaitForever) == 1 ? 1 : -1;
}

int FrameRing::completeEntry(int waitMs)
{
    unsigned w = writeIndex();
    unsigned n = next(w);
    int rc = takeSemaphore(semId_, n, waitMs);
    // Nothing has changed yet, so after a timeout the writer still holds its entry and can call
    // again.
    if (rc != 1)
        return rc;
    header_->writeIndex = uint16_t(n);
    // The first entry completed after a reset gets sequence 0, later ones count up.
    uint32_t sequence = 0;
    if (header_->resetFlag != 0)
        header_->resetFlag = 0;
    else
        sequence = header_->sequence + 1;
    header_->sequence = sequence;
    entry(w)->sequence = sequence;
    // Released last, so a reader that gets the entry finds its sequence already set and the write
    // index past it.
    return V_Sem(semId_, int(w)) == 0 ? 1 : -1;
}

int FrameRing::takeEntry(unsigned k, int waitMs) const { return takeSemaphore(semId_, k % entryCount(), waitMs); }

void FrameRing::releaseEntry(unsigned k) const { V_Sem(semId_, int(k % entryCount())); }

size_t FrameRing::frameExtent(unsigned k) const
{
    const tag_FrameEntry* e = entry(k);
    // Summed in 64 bits: offset 82 plus length 0xFFFFFFFF would wrap to 81 in 32 bits and pass the
    // check.
    uint64_t end = uint64_t(uint16_t(e->payloadOffset)) + uint32_t(e->length);
    if (end > maxFrameSize_)
        return 0;
    return sizeof(tag_FrameEntry) + size_t(end);
}

const uint8_t* FrameRing::pesPacket(unsigned k, uint32_t* length) const
{
    if (frameExtent(k) == 0)
        return nullptr;
    const tag_FrameEntry* e = entry(k);
    *length = e->length;
    return payload(k) + uint16_t(e->payloadOffset);
}
