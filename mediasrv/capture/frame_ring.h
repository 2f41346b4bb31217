#pragma once
// The frame-ring protocol over an attached ring segment and its semaphore set:
// semaphore k guards entry k. The writer always holds the semaphore of the
// entry it writes; completing it takes the next entry's semaphore, advances the
// write index and releases the entry just written. A reader takes and releases
// the semaphore of the entry it copies, so taking the entry at the write index
// waits until the writer has completed it.

#include "media_records.h"

#include <cstddef>
#include <cstdint>

// Wait limit meaning "until it happens".
constexpr int kWaitForever = -1;

class FrameRing {
public:
    // A view of an attached segment; the geometry comes from the ring's key,
    // never from the shared header.
    FrameRing(void* segment, int semId, uint32_t maxFrameSize);
    ~FrameRing();
    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    // Attaches segment shmKey and opens set semKey for a reader; the ring
    // detaches the segment when deleted. NULL when either is missing.
    static FrameRing* attach(int shmKey, int semKey, uint32_t maxFrameSize);
    static FrameRing* attachVideo();
    static FrameRing* attachAudio();
    // Makes a view own its attachment (detached by the destructor).
    void adoptAttachment() { owned_ = true; }

    tag_FrameRingHeader* header() const { return header_; }
    tag_FrameEntry* entry(unsigned k) const;
    uint8_t* payload(unsigned k) const { return reinterpret_cast<uint8_t*>(entry(k) + 1); }
    int semId() const { return semId_; }
    uint32_t maxFrameSize() const { return maxFrameSize_; }
    unsigned entryCount() const { return media::kRingEntryCount; }
    unsigned writeIndex() const { return unsigned(header_->writeIndex) % entryCount(); }
    uint32_t sequence() const { return header_->sequence; }
    unsigned next(unsigned k) const { return (k + 1) % entryCount(); }

    // Writer: clears the ring, writes its header (reset flag 1), sets every
    // semaphore to 1 and takes semaphore 0. 1, or -1 when a semaphore call fails.
    int resetForWriter();
    // Writer: completes the entry at the write index. 1 done; 0 when the next
    // entry stayed held by a reader for waitMs (nothing published, the writer
    // keeps its entry); -1 on a semaphore failure.
    int completeEntry(int waitMs);

    // Reader: 1 taken, 0 not within waitMs, -1 failure.
    int takeEntry(unsigned k, int waitMs) const;
    void releaseEntry(unsigned k) const;
    // Bytes of entry k a reader copies (20-byte header, then payload up to the
    // frame's end); 0 when the entry's offset and length do not fit the entry.
    size_t frameExtent(unsigned k) const;
    // The PES packet of entry k and its length; NULL when the entry's offset
    // and length do not fit the entry. Read while holding the entry.
    const uint8_t* pesPacket(unsigned k, uint32_t* length) const;

private:
    tag_FrameRingHeader* header_;
    int semId_;
    uint32_t maxFrameSize_;
    bool owned_ = false;
};

// Takes semaphore n of set semId within waitMs (kWaitForever: no limit).
// 1 taken, 0 not within the limit, -1 failure.
int takeSemaphore(int semId, unsigned n, int waitMs);

// Attaches segment key of size bytes. 1 with *address set; -1 when the
// segment is missing (open error); -2 when it cannot be attached (get error).
int attachSegment(int key, int size, void** address);

// One row of the capture object's stream table (256 rows indexed by PES
// stream id; process-local).
struct tag_FrameBufferPtr {
    FrameRing* ring = nullptr; // null when the stream id has no ring
    int semId = -1;
    uint16_t streamType = 0; // media::kStreamType*
};
