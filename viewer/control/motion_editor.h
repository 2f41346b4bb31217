#pragma once
// The motion-window editor: a panel beside the video (a check box, a name
// and a percent field per window, the sensitivity slider, Save) and a
// movable, resizable frame over the video for each enabled window. Frames
// are placed and saved in the device's grid, converted to and from the
// video area's pixels.
#include "control_media.h"
#include "motion_request.h"
#include "video_pipeline.h"

#include <windows.h>

#include <array>
#include <mutex>
#include <vector>

// The motion windows the current video window found, kept by the media.
struct MotionWindowStore {
    std::mutex lock;
    std::vector<media::MotionWindowReport> windows;
};

class MotionEditor {
public:
    static constexpr int kPanelWidth = 280;
    enum Id : int {
        kSave = 201,
        kSensitivityValue = 207,
        kSensitivitySlider = 205,
        kFirstCheck = 212,   // 212 to 214
        kFirstPercent = 219, // 219 to 221
    };
    static constexpr int kNameEdits[3] = {208, 215, 216};
    enum SaveResult { kSaved = 1, kNotAccepted = 0, kTooSmall = -1 };

    MotionEditor(const ControlMediaContext& context, MotionWindowStore& store);
    ~MotionEditor();

    void Show(HWND control, bool on);
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // Disconnect: the frames go, the windows count as off.
    void Reset();
    SaveResult Save();
    HWND Frame(int k) const { return frames_[size_t(k)]; }

private:
    static LRESULT CALLBACK FrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void CreatePanel(HWND control, int left, int top);
    void MotionData(int k);
    void CreateFrame(int k, const media::WindowRect& at, const std::string& caption);
    void DestroyFrame(int k);
    std::string Text(int id, size_t limit);
    void Message(const char* text, const char* title);

    ControlMediaContext context_;
    MotionWindowStore& store_;
    HWND control_ = nullptr;
    HWND area_ = nullptr;
    RECT areaBefore_{};
    bool open_ = false;
    bool panelMade_ = false;
    std::array<bool, 3> enabled_{};
    std::array<HWND, 3> frames_{};
};
