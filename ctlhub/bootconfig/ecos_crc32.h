#pragma once
#include <cstddef>
#include <cstdint>

// The boot loader's CRC-32: reflected table of polynomial 0xEDB88320, applied
// from the given start value with no inversion on the way in or out. The boot
// block checksum is ecosCrc32Accumulate(0, ...).
uint32_t ecosCrc32Accumulate(uint32_t crc, const uint8_t* data, size_t length);
