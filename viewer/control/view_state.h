#pragma once
// What the control writes for its picture, sound and widgets to read: the
// switches its properties set, the device's maximum frame rate, the motion
// editor's targets and the count of pictures drawn. Any thread may read it.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

struct ViewState {
    // Properties copied through.
    std::atomic<bool> showMotion{false};  // MotionEnabled, and the device's show-alert flag
    std::atomic<bool> mute{false};        // PlayMute (not applied to the output)
    std::atomic<int> volume{0};           // PlayVolume truncated (not applied to the output)
    std::atomic<bool> forceGdi{false};    // ForceGDI
    std::atomic<bool> deinterlace{false}; // DeInterlance
    std::atomic<bool> display{false};     // Display (nothing reads it)
    // Recording values: stored only, no recording is made from them.
    std::atomic<bool> record{false};
    std::atomic<bool> autoNaming{true};
    std::atomic<int> recordFormat{0};
    std::atomic<long> recordMaxFileBytes{0};
    std::atomic<long> recordMaxSeconds{0};
    // Snapshot request (nothing acts on it yet).
    std::atomic<bool> snapshotRequested{false};

    // The device's maximum pictures a second (0: not known).
    std::atomic<int> maxFrameRate{0};
    // Pictures drawn since the frame-rate timer last looked; the video window counts.
    std::atomic<unsigned> framesDrawn{0};
    // The device's motion windows switched on (from its settings).
    std::atomic<bool> motionWindowEnabled[3] = {};

    // Where the video window posts WM_MOTIONDATA, and the control's last sibling.
    std::atomic<HWND> editorNotifyWindow{nullptr};
    std::atomic<HWND> lastSiblingWindow{nullptr};
    // The video area window (a child of the control).
    std::atomic<HWND> videoArea{nullptr};

    std::string RecordPath()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return recordPath_;
    }
    void SetRecordPath(const std::string& path)
    {
        std::lock_guard<std::mutex> hold(lock_);
        recordPath_ = path.substr(0, 99);
    }
    std::string SnapshotPath()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return snapshotPath_;
    }
    void SetSnapshotPath(const std::string& path)
    {
        std::lock_guard<std::mutex> hold(lock_);
        snapshotPath_ = path;
    }

private:
    std::mutex lock_;
    std::string recordPath_;
    std::string snapshotPath_;
};

// Posted by the video window to the control: one per measured motion window,
// wParam the window's index 0 to 2.
constexpr UINT WM_MOTIONDATA = WM_APP + 3;
