#pragma once
// G.711 mu-law: the device's audio on the wire, 16-bit samples in the sound card.
#include <cstddef>
#include <cstdint>

namespace media {

int16_t MuLawToLinear(uint8_t code);
// Reference encoder (clip 32635, bias 132) with zero-code suppression: a
// result of 0x00 goes out as 0x02.
uint8_t LinearToMuLaw(int16_t sample);

// count mu-law bytes into count samples; silence when muted.
void ExpandMuLaw(const uint8_t* codes, size_t count, int16_t* samples, bool mute);
void CompressToMuLaw(const int16_t* samples, size_t count, uint8_t* codes);

} // namespace media
