#pragma once
// The motion editor's save: the three windows as the editor holds them, in
// the device's grid, turned into one setParam request.
#include "overlay_geometry.h"

#include <array>
#include <string>

namespace media {

struct MotionWindowEdit {
    bool enabled = false; // the window's check box is checked
    std::string name;
    int percent = 80; // object size threshold, 1 to 100
    GridRect grid{};  // the frame's place in the device's grid
};

enum class MotionSave {
    kReady,    // url holds the request
    kTooSmall, // an enabled window is under 32 x 32: nothing is sent
};

constexpr int kMinimumWindowSide = 32;
constexpr int kMaxWindowName = 15;

// url: "/kivo-cgi/setParam.cgi?" and the form. An enabled window whose
// percent is outside 1 to 100 is left out (badPercent[k] set); a window
// that is not enabled is sent switched off with an empty name; the
// sensitivity follows window 1's part, whatever window 1 holds. Names are
// percent-encoded and cut to the device's 15 characters.
MotionSave BuildMotionRequest(const std::array<MotionWindowEdit, 3>& windows, int sensitivity, std::string& url,
                              std::array<bool, 3>& badPercent);

} // namespace media
