#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The simulated chip's firmware image: the magic "NVCODEC1", the payload
// length and the sum of the payload bytes (both big-endian 32-bit), then the
// payload. The chip boots only from an image that checks out.
std::vector<uint8_t> buildFirmwareImage(size_t payloadBytes = 4096);
bool firmwareImageValid(const std::vector<uint8_t>& image);
