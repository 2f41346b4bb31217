#pragma once
// The microphone slider's position (1 to 100) as a value of the mixer's
// volume control: 661 steps a position, kept within the control's range
// (100 would give 66100, above the usual maximum of 65535).
#include <algorithm>
#include <cstdint>

constexpr uint32_t kMixerStepsPerPosition = 661;

constexpr uint32_t MicrophoneVolume(int position, uint32_t minimum, uint32_t maximum)
{
    const uint64_t value = position > 0 ? uint64_t(position) * kMixerStepsPerPosition : 0;
    return uint32_t(std::clamp<uint64_t>(value, minimum, std::max(minimum, maximum)));
}
