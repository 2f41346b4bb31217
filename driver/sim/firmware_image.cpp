/*
 * Builds and checks the chip's firmware image. Both functions use the same header layout and byte
 * sum, so a change to one must be made in the other.
 */
#include "firmware_image.h"

#include <cstring>

namespace {

constexpr char kMagic[8] = {'N', 'V', 'C', 'O', 'D', 'E', 'C', '1'};
constexpr size_t kHeader = 16;

uint32_t loadBe32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void storeBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

} // namespace

std::vector<uint8_t> buildFirmwareImage(size_t payloadBytes)
{
    std::vector<uint8_t> image(kHeader + payloadBytes);
    std::memcpy(image.data(), kMagic, sizeof kMagic);
    uint32_t sum = 0, x = 0x2545F491;
    for (size_t i = 0; i < payloadBytes; ++i) {
        // A xorshift generator with a fixed seed: the same size gives the same image each time.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image[kHeader + i] = uint8_t(x);
        sum += uint8_t(x);
    }
    storeBe32(&image[8], uint32_t(payloadBytes));
    storeBe32(&image[12], sum);
    return image;
}

bool firmwareImageValid(const std::vector<uint8_t>& image)
{
    if (image.size() < kHeader || std::memcmp(image.data(), kMagic, sizeof kMagic) != 0)
        return false;
    uint32_t length = loadBe32(&image[8]);
    // The size check above keeps this subtraction from wrapping. Bytes after the stated payload
    // are allowed and are not summed.
    if (length > image.size() - kHeader)
        return false;
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += image[kHeader + i];
    return sum == loadBe32(&image[12]);
}
