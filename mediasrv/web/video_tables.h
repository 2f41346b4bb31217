#pragma once
// What the stored video values mean: picture sizes, frame rates and bit rates
// by their store values, for the first (NTSC) and second (PAL) video standard.
#include <cstdint>

namespace video_tables {

struct PictureSize {
    int32_t value;
    uint16_t width, height[2];
};
constexpr PictureSize kPictureSizes[] = {
    {1, 720, {480, 576}}, {2, 640, {480, 576}}, {3, 352, {240, 288}}, {4, 320, {240, 288}}, {5, 704, {480, 576}},
};

// Pictures a second for video/maxframe 1 to 5.
constexpr int kFrameRates[2][5] = {{1, 3, 10, 15, 30}, {1, 3, 8, 12, 25}};

// video/bitrate counts units of this many kbit/s.
constexpr int kBitRateUnitKbps = 30;

struct QualityLevel {
    int32_t quant;
    const char* label;
};
constexpr QualityLevel kQualityLevels[] = {
    {13, "Medium"}, {11, "Standard"}, {8, "Good"}, {6, "Detailed"}, {4, "Excellent"},
};

// Bit-rate ratios of the sizes 1 to 6 of each standard, first standard first.
constexpr float kBitRateRatios[6][2] = {{1.0f, 1.0f},   {0.89f, 0.89f}, {0.24f, 0.24f},
                                        {0.22f, 0.22f}, {0.95f, 0.95f}, {0.48f, 0.48f}};

// 0 for the first standard, 1 for the second, from video/actualmodulation.
inline int standardIndex(const char* actualModulation)
{
    return actualModulation && actualModulation[0] == '2' ? 1 : 0;
}

} // namespace video_tables
