#include "request_slots.h"

#include <cstdio>

bool RequestSlotArea::attach(void*& base, int& semId)
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (base_ == nullptr) {
        int shmId = OpenShm(shmKey_, shmSize_);
        if (shmId == -1) {
            std::printf("%s\n", segmentMissing_);
            return false;
        }
        void* addr = GetShmBuffer(shmId);
        if (addr == reinterpret_cast<void*>(-1)) {
            std::printf("%s\n", attachFailed_);
            return false;
        }
        int id = OpenSem(semKey_, semCount_);
        if (id == -1) {
            std::printf("%s\n", semMissing_);
            RemoveShm(addr);
            return false;
        }
        base_ = addr;
        semId_ = id;
    }
    base = base_;
    semId = semId_;
    return true;
}
