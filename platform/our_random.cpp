/*
 * Draws pseudo-random numbers from one generator shared by the whole process, which is built and
 * seeded at the first draw. our_random holds the mutex for the full step, so concurrent callers
 * take turns; our_random32 takes it twice, and another thread may draw in between.
 */
#include "our_random.h"

#include "entropy.h"

#include <cstdint>
#include <mutex>

namespace {

class AdditiveGenerator {
public:
    AdditiveGenerator()
    {
        fillRandom(state_, sizeof state_);
        state_[0] |= 1; // at least one odd word keeps the full period
        // Throws away 310 values so that the seed words are well mixed before the first one is
        // handed out.
        for (int i = 0; i < kDiscard; ++i)
            next();
    }

    long next()
    {
        // The sum wraps modulo 2^32; the shift then drops the lowest bit, the least random one,
        // leaving 0 to 2^31 - 1.
        state_[front_] += state_[rear_];
        long result = static_cast<long>(state_[front_] >> 1);
        front_ = (front_ + 1) % kDegree;
        rear_ = (rear_ + 1) % kDegree;
        return result;
    }

private:
    static constexpr int kDegree = 31;
    static constexpr int kSeparation = 3;
    static constexpr int kDiscard = 10 * kDegree;

    uint32_t state_[kDegree];
    int front_ = kSeparation;
    int rear_ = 0;
};

std::mutex generatorMutex;

AdditiveGenerator& generator()
{
    static AdditiveGenerator g;
    return g;
}

} // namespace

long our_random()
{
    std::lock_guard<std::mutex> hold(generatorMutex);
    return generator().next();
}

unsigned our_random32()
{
    uint32_t a = static_cast<uint32_t>(our_random());
    uint32_t b = static_cast<uint32_t>(our_random());
    // a fills bits 0 to 30 and only the lowest bit of b survives, as bit 31: a = 5 and b = 3 give
    // 0x80000005.
    return a | b << 31;
}
