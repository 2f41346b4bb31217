#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The chip's PES packets: PTS and DTS in 23 bytes of header data, or 95 when
// 72 bytes of motion data follow them (byte 20 then carries the marker 0x53
// in its low seven bits). Packets are padded with zeros to 32-byte units.
constexpr size_t kPesHeaderShort = 9 + 23;
constexpr size_t kPesHeaderWithMotion = 9 + 95;
constexpr size_t kMotionDataBytes = 72;
constexpr size_t kChipFrameUnit = 32;

std::vector<uint8_t> buildPesPacket(uint8_t streamId, uint64_t pts90k, const uint8_t* motion, const uint8_t* payload,
                                    size_t size);
