#pragma once
#include <map>
#include <string>

#include "test_pattern.h"

// What the simulated chip has been told by its command words.
struct ChannelSettings {
    int standard = 4; // 4 MPEG-4, otherwise JPEG
    int width = 720, height = 480;
    int rateDivider = 1; // frame-rate control: one picture in every rateDivider input frames
    int keyInterval = 15;
    int rateMode = 0;  // 2: constant bit rate, otherwise fixed quantiser
    int qscale = 5;    // MPEG-4 quantiser or JPEG quality
    int cbrUnits = 20; // constant bit rate in units of 30 kbit/s
    bool running = false;
    bool forceKey = false; // one-shot: the next frame is a key frame
};

struct ChipSettings {
    ChannelSettings channel[2];
    int inputLines = 480;
    bool motionDetection = false;
    bool osdShown[2] = {false, false};
    std::map<int, OsdText> osdLines;
    int audioPacketBytes = 320;
    bool decoderRunning = false;

    ChipSettings()
    {
        channel[1].standard = 0;
        channel[1].rateDivider = 30;
        channel[1].qscale = 75;
    }
};

constexpr int kCbrUnitBitsPerSecond = 30000;

// The camera's frame rate as a fraction: 30000/1001 (NTSC) or 25/1 (PAL).
struct InputRate {
    int base, increment;
};
inline InputRate inputRate(const ChipSettings& s)
{
    return s.inputLines == 576 ? InputRate{25, 1} : InputRate{30000, 1001};
}

// Pictures a second of a channel: the input rate divided by its frame-rate
// control value (at most the input rate).
inline double picturesPerSecond(const ChipSettings& s, int channel)
{
    InputRate in = inputRate(s);
    int divider = s.channel[channel].rateDivider < 1 ? 1 : s.channel[channel].rateDivider;
    return double(in.base) / (double(in.increment) * divider);
}
