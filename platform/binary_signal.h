#pragma once
// A binary semaphore inside one process: given by one thread, taken by another.

#include <chrono>
#include <condition_variable>
#include <mutex>

class BinarySignal {
public:
    explicit BinarySignal(bool given = false) : given_(given) {}

    void give()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        given_ = true;
        changed_.notify_one();
    }
    void take()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return given_; });
        given_ = false;
    }
    // False when not given within ms.
    bool takeFor(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return given_; }))
            return false;
        given_ = false;
        return true;
    }
    // Takes it if given, without waiting.
    bool tryTake()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool was = given_;
        given_ = false;
        return was;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool given_;
};
