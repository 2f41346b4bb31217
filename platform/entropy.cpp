/*
 * Fills the buffer from getrandom first and makes up whatever that leaves short from fallbackWord,
 * so the caller gets all size bytes without waiting and has no error to check.
 */
#include "entropy.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

namespace {
// splitmix64 over the clock, pid and a counter: only when getrandom has nothing.
uint64_t fallbackWord()
{
    // The counter makes two calls differ even when they read the same clock value.
    static std::atomic<uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t z = static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
    z ^= static_cast<uint64_t>(getpid()) << 32;
    z += 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
} // namespace

void fillRandom(void* buf, size_t size)
{
    auto* p = static_cast<uint8_t*>(buf);
    while (size > 0) {
        ssize_t n = getrandom(p, size, GRND_NONBLOCK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        size -= static_cast<size_t>(n);
    }
    while (size > 0) {
        uint64_t word = fallbackWord();
        // Low byte first; the rest of a word is dropped when fewer than 8 bytes are still needed.
        for (int i = 0; i < 8 && size > 0; ++i, --size)
            *p++ = static_cast<uint8_t>(word >> (8 * i));
    }
}
