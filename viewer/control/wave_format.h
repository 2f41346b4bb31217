#pragma once
// The device's sound as the Windows wave devices take it: 8000 samples a
// second, 16-bit linear, mono (G.711 decoded or before encoding).
#include <windows.h>

inline WAVEFORMATEX deviceWaveFormat()
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = 16000;
    return format;
}
