#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "picture.h"

// What the simulated camera sees at one instant. Positions are fractions of
// the picture's width and height, so every encoded size shows the same scene.
struct Scene {
    double boxLeft = 0, boxTop = 0;
    bool flash = false; // the first 100 ms of every wall-clock second
    std::string clock;  // local time "HH:MM:SS.mmm"
};

constexpr double kBoxWidth = 0.12;
constexpr double kBoxHeight = 0.18;
constexpr int kFlashMilliseconds = 100;

Scene sceneAt(std::chrono::system_clock::time_point t);

// A line of on-screen text in character cells.
struct OsdText {
    int x = 0, y = 0;
    std::string text;
};

// Draws scenes: colour bars and a grey ramp, a moving box, the running clock,
// the flash, and the on-screen text when it is shown.
class TestPattern {
public:
    void render(Picture& picture, const Scene& scene, const std::vector<OsdText>& osd);

private:
    const Picture& background(int width, int height);
    std::map<std::pair<int, int>, Picture> backgrounds_;
};

// The chip's motion data: cells of the 32 x 32 grid over the 720-pixel input
// that changed between two scenes, 18 rows of 4 bytes (cell k is bit k up to
// 14 and bit k + 1 from 15 on, bit b being 0x80 >> b % 8 of byte b / 8).
void motionBetween(const Scene& before, const Scene& now, int inputLines, uint8_t out[72]);
