#include "event_count.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex word is the atomic itself");

namespace {

uint32_t* futexWord(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

} // namespace

void EventCount::notify()
{
    generation_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0)
        syscall(SYS_futex, futexWord(generation_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void EventCount::sleep(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* deadline)
{
    // Registered while the waiter still holds the mutex: a notifier that
    // changes the state afterwards sees the sleeper, or moves the generation
    // past the one read here so that the wait returns at once.
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t seen = generation_.load(std::memory_order_seq_cst);
    lock.unlock();
    timespec left{};
    const timespec* timeout = nullptr;
    if (deadline) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - std::chrono::steady_clock::now());
        if (ns.count() < 0)
            ns = std::chrono::nanoseconds(0);
        left.tv_sec = time_t(ns.count() / 1000000000);
        left.tv_nsec = long(ns.count() % 1000000000);
        timeout = &left;
    }
    // Returns on a wake, a changed generation, a signal or the time-out: the
    // caller tests its state again in every case.
    syscall(SYS_futex, futexWord(generation_), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    lock.lock();
}
