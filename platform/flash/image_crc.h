#pragma once
#include <cstddef>
#include <cstdint>

// The flash images' CRC: the reflected polynomial 0xEDB88320, one step per byte
// crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8), continuing from crc, without
// the usual inversions before and after. Chained calls give the CRC of the
// concatenation; a new CRC starts from 0.
uint32_t imageCrc(uint32_t crc, const void* data, size_t length);
// Continues crc over count bytes of 0xFF (the erased rest of a region).
uint32_t imageCrcOfErased(uint32_t crc, uint64_t count);
