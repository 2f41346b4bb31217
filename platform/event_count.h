#pragma once
// A wake-up for threads that wait on state guarded by a mutex, costing a
// system call only when somebody sleeps: notify() without a sleeper is two
// atomic operations, and a woken thread never contends with its waker for an
// internal lock. The state a waiter tests must change under the mutex the
// waiter holds while testing it; notify() may then be called after the mutex
// is released.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

class EventCount {
public:
    // Waits under lock until ready() holds. With a deadline, false when it
    // passed first.
    template <typename Ready>
    void wait(std::unique_lock<std::mutex>& lock, Ready ready)
    {
        while (!ready())
            sleep(lock, nullptr);
    }
    template <typename Ready>
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline, Ready ready)
    {
        while (!ready()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            sleep(lock, &deadline);
        }
        return true;
    }

    // Wakes every waiter.
    void notify();

private:
    // One sleep: registered under lock, woken by any notify() after that.
    void sleep(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* deadline);

    std::atomic<uint32_t> generation_{0};
    std::atomic<uint32_t> sleepers_{0};
};
