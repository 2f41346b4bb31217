/*
 * Implements the lock with one atomic state word and the futex call. A free lock is taken with a
 * single compare and exchange; otherwise the caller marks the state as 2 and sleeps in the kernel
 * until an unlock wakes it. The holder's pid is stored beside the state for others to look at and
 * plays no part in the locking itself.
 */
#include "shared_lock.h"

#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Not FUTEX_PRIVATE: the word is shared between processes.
long futexWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* timeout)
{
    // The kernel sleeps only if the word still equals expected, so an unlock just before the call
    // is not missed.
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, timeout, nullptr, 0);
}
void futexWake(std::atomic<uint32_t>* word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}
long remainingNs(const timespec& deadline)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Zero or negative once the deadline has passed. The monotonic clock keeps changes of the
    // system time out of the result.
    return (deadline.tv_sec - now.tv_sec) * 1000000000L + (deadline.tv_nsec - now.tv_nsec);
}
} // namespace

void SharedLock::init()
{
    state_.store(0);
    owner_.store(0);
    for (auto& r : reserved_)
        r = 0;
}

bool SharedLock::tryLock()
{
    uint32_t expected = 0;
    if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire))
        return false;
    owner_.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed);
    return true;
}

void SharedLock::lock() { lockFor(-1); }

bool SharedLock::lockFor(int timeoutMs)
{
    if (tryLock())
        return true;
    timespec deadline{};
    if (timeoutMs >= 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        // For 1500 ms this adds 1 s and 500000000 ns. If the clock stood at 700000000 ns, the sum
        // of 1200000000 is carried into one more second and 200000000 ns.
        deadline.tv_nsec += (timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    for (;;) {
        // Mark contended, then sleep while it stays so.
        uint32_t previous = state_.exchange(2, std::memory_order_acquire);
        // The lock is now held with state 2 even if nobody else waits. That costs at most one
        // needless wake at unlock, whereas setting 1 could leave another sleeper unwoken.
        if (previous == 0) {
            owner_.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed);
            return true;
        }
        if (timeoutMs < 0) {
            futexWait(&state_, 2, nullptr);
            continue;
        }
        // A sleep can end early through a signal or a lost race, so the time left is worked out
        // anew on each round.
        long left = remainingNs(deadline);
        if (left <= 0)
            return false;
        timespec rel{left / 1000000000L, left % 1000000000L};
        futexWait(&state_, 2, &rel);
    }
}

void SharedLock::unlock()
{
    // The pid is cleared while the lock is still held; afterwards it could wipe out the pid of the
    // next holder.
    owner_.store(0, std::memory_order_relaxed);
    // State 1 means no one has marked the lock as contended, so the system call is skipped.
    if (state_.exchange(0, std::memory_order_release) == 2)
        futexWake(&state_);
}
