/*
 * Produces mu-law audio whose tone and silence depend only on absolute time, so blocks requested
 * back to back continue the same wave.
 */
#include "tone.h"

#include <cmath>

#include "test_pattern.h"

uint8_t linearToMuLaw(int16_t sample)
{
    // The largest clipped value plus the bias is 32767, so the sum still fits the 15 bits searched
    // below.
    constexpr int kBias = 0x84, kClip = 32635;
    int s = sample;
    int sign = s < 0 ? 0x80 : 0;
    if (s < 0)
        s = -s;
    if (s > kClip)
        s = kClip;
    s += kBias;
    int exponent = 7;
    // Finds the highest set bit. Sample 0 becomes 132, ends at exponent 0 with mantissa 0, and is
    // returned inverted as 0xFF.
    for (int mask = 0x4000; exponent > 0 && !(s & mask); mask >>= 1)
        --exponent;
    int mantissa = (s >> (exponent + 3)) & 0x0F;
    return uint8_t(~(sign | exponent << 4 | mantissa));
}

std::vector<uint8_t> toneBurstAudio(std::chrono::system_clock::time_point start, size_t samples)
{
    using namespace std::chrono;
    constexpr int kRate = 8000, kToneHz = 1000;
    static const std::vector<uint8_t> cycle = [] {
        std::vector<uint8_t> c(kRate / kToneHz);
        for (size_t i = 0; i < c.size(); ++i)
            c[i] = linearToMuLaw(int16_t(16000 * std::sin(2 * M_PI * double(i) / double(c.size()))));
        return c;
    }();
    const uint8_t silence = linearToMuLaw(0);

    auto sinceEpoch = duration_cast<microseconds>(start.time_since_epoch()).count();
    // Seconds and remainder are scaled separately because present-day microseconds times 8000
    // would overflow 64 bits.
    long long firstSample = sinceEpoch / 1000000 * kRate + sinceEpoch % 1000000 * kRate / 1000000;
    std::vector<uint8_t> out(samples);
    for (size_t i = 0; i < samples; ++i) {
        long long n = firstSample + static_cast<long long>(i);
        long long msInSecond = (n % kRate) * 1000 / kRate;
        out[i] = msInSecond < kFlashMilliseconds ? cycle[size_t(n % static_cast<long long>(cycle.size()))] : silence;
    }
    return out;
}
