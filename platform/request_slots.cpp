/*
 * Attaches a slot area's segment and semaphore set on first use, under a mutex, and hands later
 * callers the stored pair.
 */
#include "request_slots.h"

#include <cstdio>

bool RequestSlotArea::attach(void*& base, int& semId)
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (base_ == nullptr) {
        auto segment = AttachShm<void>(shmKey_, shmSize_);
        if (!segment) {
            std::printf("%s\n", segment.failure == ShmFailure::kMissing ? segmentMissing_ : attachFailed_);
            return false;
        }
        void* addr = segment.address;
        int id = OpenSem(semKey_, semCount_);
        if (id == -1) {
            std::printf("%s\n", semMissing_);
            RemoveShm(addr);
            return false;
        }
        // Stored only once both steps succeeded, so a non-null base_ implies a valid semId_, and a
        // failed call can be retried.
        base_ = addr;
        semId_ = id;
    }
    base = base_;
    semId = semId_;
    return true;
}
