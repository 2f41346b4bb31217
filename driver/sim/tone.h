#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

// G.711 mu-law from a 16-bit linear sample.
uint8_t linearToMuLaw(int16_t sample);

// The simulated microphone at 8000 samples per second: a 1 kHz tone burst in
// the first 100 ms of every wall-clock second (with the picture's flash),
// silence otherwise. Returns `samples` mu-law bytes starting at `start`.
std::vector<uint8_t> toneBurstAudio(std::chrono::system_clock::time_point start, size_t samples);
