#pragma once
// The bounded wait shared by the tests: a condition polled until it holds.
// (Children are waited for with child_process.h.)
#include <chrono>
#include <thread>

namespace testsupport {

// Polls done every 5 ms until it holds (true) or timeout passes (false).
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace testsupport
