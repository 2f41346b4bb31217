#include "snapshot_ring.h"

#include "frame_ring.h"
#include "sysv_ipc.h"

#include <cerrno>
#include <csignal>
#include <sys/sem.h>

SnapshotRing::SnapshotRing(void* segment, int semId)
    : ring_(static_cast<tag_SnapShot_Ring*>(segment)), semId_(semId)
{
}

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

// Semaphores are taken without undo, so a writer that ended left the element
// it held taken. The last process that operated on that semaphore is then that
// writer; when it no longer exists the hold passes to the caller.
int SnapshotRing::takeOrAdopt(unsigned k, int waitMs)
{
    int rc = takeSemaphore(semId_, k, waitMs);
    if (rc != 0)
        return rc;
    int lastPid = semctl(semId_, int(k), GETPID);
    int value = semctl(semId_, int(k), GETVAL);
    if (value == 0 && lastPid > 0 && kill(lastPid, 0) == -1 && errno == ESRCH)
        return 1;
    return 0;
}

int SnapshotRing::beginWriting(int waitMs)
{
    unsigned k = unsigned(newest() + 1) % media::kSnapshotCount;
    int rc = takeOrAdopt(k, waitMs);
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
    int rc = takeOrAdopt(n, waitMs);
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

void SnapshotRing::releaseElement(unsigned k) const
{
    V_Sem(semId_, int(k % media::kSnapshotCount));
}
