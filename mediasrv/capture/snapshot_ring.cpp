/*
 * Passes pictures from a writer to readers through a shared ring with one semaphore for each
 * element. The writer calls beginWriting once and then completeElement after each picture; readers
 * pair takeElement with releaseElement.
 */
#include "snapshot_ring.h"

#include "frame_ring.h"
#include "sysv_ipc.h"

SnapshotRing::SnapshotRing(void* segment, int semId) : ring_(static_cast<tag_SnapShot_Ring*>(segment)), semId_(semId) {}

SnapshotRing::~SnapshotRing()
{
    if (owned_)
        RemoveShm(ring_);
}

SnapshotRing* SnapshotRing::attach()
{
    void* segment = nullptr;
    if (attachSegment(ipc::kSnapshotRingKey, ipc::kSnapshotRingSize, &segment) != 1)
        return nullptr;
    int semId = OpenSem(ipc::kSnapshotRingSemKey, int(media::kSnapshotCount));
    if (semId == -1) {
        RemoveShm(segment);
        return nullptr;
    }
    auto* ring = new SnapshotRing(segment, semId);
    ring->owned_ = true;
    return ring;
}

int SnapshotRing::newest() const
{
    int n = ring_->newest;
    return (n >= 0 && n < int(media::kSnapshotCount)) ? n : -1;
}

int SnapshotRing::beginWriting(int waitMs)
{
    // An empty ring (-1) gives element 0, and so does a newest index at the last element, through
    // the remainder.
    unsigned k = unsigned(newest() + 1) % media::kSnapshotCount;
    int rc = takeSemaphore(semId_, k, waitMs);
    if (rc == 1) {
        held_ = k;
        holding_ = true;
    }
    return rc;
}

int SnapshotRing::completeElement(int waitMs)
{
    if (!holding_)
        return -1;
    unsigned k = held_;
    unsigned n = (k + 1) % media::kSnapshotCount;
    // The next semaphore is taken before the held one is given back, so after a timeout held_ is
    // unchanged and the call can be repeated.
    int rc = takeSemaphore(semId_, n, waitMs);
    if (rc != 1)
        return rc;
    held_ = n;
    V_Sem(semId_, int(k));
    ring_->newest = int16_t(k);
    return 1;
}

int SnapshotRing::takeElement(unsigned k, int waitMs) const
{
    return takeSemaphore(semId_, k % media::kSnapshotCount, waitMs);
}

void SnapshotRing::releaseElement(unsigned k) const { V_Sem(semId_, int(k % media::kSnapshotCount)); }
