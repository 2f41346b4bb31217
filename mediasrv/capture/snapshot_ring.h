#pragma once
// The snapshot ring (segment 1238, semaphore set 1306) under the frame-ring
// protocol: the writer holds the semaphore of element newest + 1 while it
// writes there; completing it takes the following element's semaphore,
// releases this one and makes it the newest. ctlhub writes -1 into the newest
// index when it creates the segment, so the first picture goes to element 0.

#include "media_records.h"

class SnapshotRing {
public:
    SnapshotRing(void* segment, int semId);
    ~SnapshotRing();
    SnapshotRing(const SnapshotRing&) = delete;
    SnapshotRing& operator=(const SnapshotRing&) = delete;

    // Attaches 1238 and opens 1306 for a reader; NULL when either is missing.
    static SnapshotRing* attach();
    // Makes a view own its attachment (detached by the destructor).
    void adoptAttachment() { owned_ = true; }

    tag_SnapShot_Ring* ring() const { return ring_; }
    tag_SnapShot_Element* element(unsigned k) const { return &ring_->elements[k % media::kSnapshotCount]; }
    int semId() const { return semId_; }
    // The element with the newest complete picture, or -1 (also for a value
    // out of range).
    int newest() const;

    // Writer: takes the semaphore of element newest + 1 (a writer that ended
    // gave back what it held). 1 holding, 0 not within waitMs, -1 failure.
    int beginWriting(int waitMs);
    // The element the writer holds and fills next.
    unsigned writerElement() const { return held_; }
    bool writing() const { return holding_; }
    // Writer: publishes the held element as the newest and moves on to the
    // next one. 1 done; 0 when the next element stayed held for waitMs
    // (nothing published, the writer keeps its element); -1 failure.
    int completeElement(int waitMs);

    // Reader: 1 taken, 0 not within waitMs, -1 failure.
    int takeElement(unsigned k, int waitMs) const;
    void releaseElement(unsigned k) const;

private:
    tag_SnapShot_Ring* ring_;
    int semId_;
    unsigned held_ = 0;
    bool holding_ = false;
    bool owned_ = false;
};
