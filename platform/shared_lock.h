#pragma once
#include <atomic>
#include <cstdint>

// A mutex that lives inside System V shared memory and is taken by several
// processes. It occupies the 24 bytes the device's records reserve for a lock
// (pthread_mutex_t is 40 bytes on x86_64). Futex based: 0 free, 1 locked,
// 2 locked with waiters. The holder's pid is kept so a dead holder can be seen.
struct SharedLock {
    void init();
    void lock();
    bool tryLock();
    // Gives up after timeoutMs milliseconds; true when taken.
    bool lockFor(int timeoutMs);
    void unlock();
    int holder() const { return static_cast<int>(owner_.load(std::memory_order_relaxed)); }

private:
    std::atomic<uint32_t> state_;
    std::atomic<uint32_t> owner_;
    uint32_t reserved_[4];
};
static_assert(sizeof(SharedLock) == 24, "the device reserves 24 bytes for a lock");
