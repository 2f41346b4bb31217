// EventCount: no wake-up is lost between a waiter's test and its sleep, and a
// deadline ends a wait nobody notifies.
#include "event_count.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Two threads hand a token back and forth many times; a lost wake-up leaves
// one side asleep until its deadline.
TEST(EventCount, PingPongLosesNoWakeUp)
{
    constexpr int kRounds = 20000;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::mutex mutex;
    EventCount changed;
    int turn = 0; // 0: ping's move, 1: pong's move
    bool pongTimedOut = false;

    std::thread pong([&] {
        for (int i = 0; i < kRounds; ++i) {
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.waitUntil(lock, deadline, [&] { return turn == 1; })) {
                pongTimedOut = true;
                return;
            }
            turn = 0;
            lock.unlock();
            changed.notify();
        }
    });
    int completed = 0;
    for (; completed < kRounds; ++completed) {
        std::unique_lock<std::mutex> lock(mutex);
        turn = 1;
        lock.unlock();
        changed.notify();
        lock.lock();
        if (!changed.waitUntil(lock, deadline, [&] { return turn == 0; }))
            break;
    }
    pong.join();
    EXPECT_FALSE(pongTimedOut);
    EXPECT_EQ(completed, kRounds);
}

TEST(EventCount, DeadlineEndsAnUnnotifiedWait)
{
    std::mutex mutex;
    EventCount changed;
    std::unique_lock<std::mutex> lock(mutex);
    const auto start = Clock::now();
    EXPECT_FALSE(changed.waitUntil(lock, start + std::chrono::milliseconds(50), [] { return false; }));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_TRUE(lock.owns_lock());
}

TEST(EventCount, NotifyWakesEveryWaiter)
{
    constexpr int kWaiters = 4;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::mutex mutex;
    EventCount changed;
    bool open = false;
    int woken = 0;
    std::thread waiters[kWaiters];
    for (auto& w : waiters)
        w = std::thread([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (changed.waitUntil(lock, deadline, [&] { return open; }))
                ++woken;
        });
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    changed.notify();
    for (auto& w : waiters)
        w.join();
    EXPECT_EQ(woken, kWaiters);
}

} // namespace
