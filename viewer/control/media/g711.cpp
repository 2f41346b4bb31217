/*
 * Converts between 8-bit codes and 16-bit samples by arithmetic, one sample at a time; a code
 * holds a sign bit, a 3-bit exponent and a 4-bit mantissa, all inverted.
 */
#include "g711.h"

#include <cstring>

namespace media {

namespace {

constexpr int kBias = 132;
constexpr int kClip = 32635;

} // namespace

int16_t MuLawToLinear(uint8_t code)
{
    const int inverted = uint8_t(~code);
    const int exponent = (inverted >> 4) & 7;
    const int mantissa = inverted & 0x0F;
    // Equals (((mantissa << 3) + 132) << exponent) - 132, which takes the encoder's bias back out:
    // code 0x98 has exponent 6 and mantissa 7 and gives 3584 + 8316 = 11900.
    const int magnitude = (mantissa << (exponent + 3)) + kBias * ((1 << exponent) - 1);
    return int16_t((inverted & 0x80) ? -magnitude : magnitude);
}

uint8_t LinearToMuLaw(int16_t sample)
{
    int value = sample;
    const int sign = value < 0 ? 0x80 : 0;
    if (value < 0)
        value = -value;
    if (value > kClip)
        value = kClip;
    // The sum is at most 32767, so bit 14 is the highest the search below can meet; 12000 becomes
    // 12132, whose top bit gives exponent 6, and ends as code 0x98.
    value += kBias;
    int exponent = 7;
    for (int mask = 0x4000; exponent > 0 && !(value & mask); mask >>= 1)
        --exponent;
    const int mantissa = (value >> (exponent + 3)) & 0x0F;
    const uint8_t code = uint8_t(~(sign | (exponent << 4) | mantissa));
    return code == 0 ? 0x02 : code;
}

void ExpandMuLaw(const uint8_t* codes, size_t count, int16_t* samples, bool mute)
{
    if (mute) {
        std::memset(samples, 0, count * sizeof(int16_t));
        return;
    }
    for (size_t i = 0; i < count; ++i)
        samples[i] = MuLawToLinear(codes[i]);
}

void CompressToMuLaw(const int16_t* samples, size_t count, uint8_t* codes)
{
    for (size_t i = 0; i < count; ++i)
        codes[i] = LinearToMuLaw(samples[i]);
}

} // namespace media
