#pragma once
#include "sysv_ipc.h"

#include <cstddef>
#include <cstring>
#include <mutex>

// Producer side of the request slots in shared memory (text mail, traps): slot k
// is guarded by semaphore k of the area's set and is free while its leading
// state word is 0.
class RequestSlotArea {
public:
    // The messages are printed when the segment does not exist, cannot be
    // attached, or the semaphore set does not exist.
    RequestSlotArea(int shmKey, int shmSize, int semKey, int semCount, const char* segmentMissing,
                    const char* attachFailed, const char* semMissing)
        : shmKey_(shmKey),
          shmSize_(shmSize),
          semKey_(semKey),
          semCount_(semCount),
          segmentMissing_(segmentMissing),
          attachFailed_(attachFailed),
          semMissing_(semMissing)
    {
    }

    // Attached on first success and kept; nothing failed is kept, so a later
    // call tries again. False (after printing the message) when not reachable.
    bool attach(void*& base, int& semId);

private:
    const int shmKey_;
    const int shmSize_;
    const int semKey_;
    const int semCount_;
    const char* const segmentMissing_;
    const char* const attachFailed_;
    const char* const semMissing_;
    std::mutex mutex_;
    void* base_ = nullptr;
    int semId_ = -1;
};

// Takes each slot's semaphore without waiting and fills the first one whose
// state is 0; the state becomes 1 last, before the semaphore is released.
// False when no slot was free.
template <typename Record, typename Fill>
bool queueInFreeSlot(Record* slots, int semId, int count, Fill fill)
{
    for (int k = 0; k < count; ++k) {
        if (P_Sem_nw(semId, k) != 1)
            continue;
        if (slots[k].state != 0) {
            V_Sem(semId, k);
            continue;
        }
        fill(slots[k]);
        slots[k].state = 1;
        V_Sem(semId, k);
        return true;
    }
    return false;
}

// Copies text into a fixed field of the given width: at most width - 1
// characters, the rest zero. NULL copies as the empty text.
template <size_t Width>
void copyTextField(char (&field)[Width], const char* text)
{
    std::memset(field, 0, Width);
    if (text != nullptr)
        std::strncpy(field, text, Width - 1);
}
