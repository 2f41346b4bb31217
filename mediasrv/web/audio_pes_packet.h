#pragma once
// The PES audio packet the receiver of audiopost.cgi writes to the codec
// chip's decoder: a 32-byte header (multi-byte fields big-endian), then the
// mu-law bytes as received.
#include <cstddef>
#include <cstdint>

constexpr size_t kAudioPesHeaderSize = 32;
// Before the first packet there is no previous one: its size fields read all ones.
constexpr uint32_t kNoPreviousPacket = 0xFFFFFFFF;

// Writes the low count bytes of value big-endian at buffer + offset.
void GenPesHeader(uint8_t* buffer, uint32_t value, int count, int offset);
// Writes the header into the first 32 bytes of buffer, whose n audio bytes
// already follow it, time-stamped with the millisecond clock. Returns n + 32.
int GenerateAudioPacket(uint8_t* buffer, int n, uint32_t previousSize);
// The same with a given millisecond clock value.
int GenerateAudioPacketAt(uint8_t* buffer, int n, uint32_t previousSize, uint32_t milliseconds);
