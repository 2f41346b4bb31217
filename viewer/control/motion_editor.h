#pragma once
// The motion-window editor: a panel beside the video (a check box, a name
// and a percent field per window, the sensitivity slider, Save) and a
// movable, resizable frame over the video for each enabled window. Frames
// are placed and saved in the device's grid, converted to and from the
// video area's pixels.
#include "control_media.h"
#include "motion_request.h"
#include "video_pipeline.h"
#include "widgets/transparent_text_control.h"

#include <windows.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

// The motion windows the current video window found, kept by the media.
struct MotionWindowStore {
    std::mutex lock;
    std::vector<media::MotionWindowReport> windows;
};

class MotionEditor {
public:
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

    // Opens the editor with its panel in the control's added area, right of
    // before (the control without the panel), or closes it.
    void Show(HWND control, bool on, const RECT& before, const RECT& after);
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // A slider of the control moved: the sensitivity value follows its slider.
    void SliderMoved();
    // Disconnect: the frames go, the windows count as off.
    void Reset();
    // The control's window goes: the frames and the panel with it.
    void Close();
    SaveResult Save();
    HWND Frame(int k) const { return frames_[size_t(k)]; }

private:
    static LRESULT CALLBACK FrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void CreatePanel(const RECT& before, const RECT& after);
    template <class Control>
    void AddText(const wchar_t* text, DWORD style, const RECT& place, int id);
    void MotionData(int k);
    void CreateFrame(int k, const media::WindowRect& at, const std::string& caption);
    void DestroyFrame(int k);
    std::string Text(int id, size_t limit);
    void Message(const char* text, const char* title);

    ControlMediaContext context_;
    MotionWindowStore& store_;
    HWND control_ = nullptr;
    HWND area_ = nullptr;
    bool open_ = false;
    // The panel's statics, check boxes and slider (the edits and Save are plain).
    std::vector<std::unique_ptr<CTransparentTextControl>> panel_;
    std::array<bool, 3> enabled_{};
    std::array<HWND, 3> frames_{};
};
