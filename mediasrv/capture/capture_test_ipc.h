#pragma once
// The IPC objects of the media rings as ctlhub creates them (zero-filled
// segments, semaphores at 1, snapshot newest index -1), for ISOLATED tests.

#include "frame_ring.h"
#include "ipc_layout.h"
#include "media_records.h"
#include "sysv_ipc.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <thread>
#include <vector>

namespace capturetest {

class IpcObjects {
public:
    ~IpcObjects()
    {
        for (int id : shm_)
            shmctl(id, IPC_RMID, nullptr);
        for (int id : sem_)
            RemoveSem(id);
    }

    int segment(int key, int size)
    {
        int id = CreateShm(key, size);
        EXPECT_NE(id, -1) << "segment " << key;
        shm_.push_back(id);
        return id;
    }
    int semaphores(int key, int count)
    {
        int id = CreateSem(key, count);
        EXPECT_NE(id, -1) << "semaphore set " << key;
        for (int n = 0; n < count; ++n)
            SetSemVal(id, n, 1);
        sem_.push_back(id);
        return id;
    }
    void videoRing()
    {
        segment(ipc::kVideoRingKey, ipc::kVideoRingSize);
        semaphores(ipc::kVideoRingSemKey, int(media::kRingEntryCount));
    }
    void audioRing()
    {
        segment(ipc::kAudioRingKey, ipc::kAudioRingSize);
        semaphores(ipc::kAudioRingSemKey, int(media::kRingEntryCount));
    }
    void snapshotRing(int16_t newest = -1)
    {
        int id = segment(ipc::kSnapshotRingKey, ipc::kSnapshotRingSize);
        auto* ring = static_cast<tag_SnapShot_Ring*>(shmat(id, nullptr, 0));
        ring->newest = newest;
        shmdt(ring);
        semaphores(ipc::kSnapshotRingSemKey, int(media::kSnapshotCount));
    }

private:
    std::vector<int> shm_;
    std::vector<int> sem_;
};

// Waits (at most 5 s) until a thread is blocked on semaphore n of the set.
inline bool waitForWaiter(int semId, unsigned n)
{
    for (int i = 0; i < 5000; ++i) {
        if (semctl(semId, int(n), GETNCNT) > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace capturetest
