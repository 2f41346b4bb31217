#pragma once
// The control's video window: the portable video engine drawing into the
// video area with GDI (StretchDIBits over the whole area) and outlining the
// alarmed motion windows in red. It reads the control's switches with every
// picture and tells the motion editor where the device's windows lie.
#include "control_media.h"
#include "motion_editor.h"
#include "video_pipeline.h"

#include <windows.h>

#include <mutex>


// The video window that shows now, for snapshots taken on another thread.
struct CurrentVideoWindow {
    std::mutex lock;
    class VideoWindow* window = nullptr;
};

class VideoWindow : public IMediaRenderer, private media::VideoOutput {
public:
    VideoWindow(CStreamManager& manager, bool jpeg, HWND area, ViewState& view, MotionWindowStore& store,
                CurrentVideoWindow* current = nullptr);
    ~VideoWindow() override;

    bool SaveSnapshot(const std::string& fileName, int timeoutMs) { return pipeline_->SaveSnapshot(fileName, timeoutMs); }

private:
    void AreaSize(int& width, int& height) override;
    void Show(const media::ShownPicture& picture) override;
    void MotionWindowsFound(const std::vector<media::MotionWindowReport>& windows) override;
    void DecoderMissing(const std::string& why) override;
    void CopySwitches();

    HWND area_;
    ViewState& view_;
    media::VideoSwitches switches_;
    MotionWindowStore& motionWindows_;
    CurrentVideoWindow* current_;
    std::unique_ptr<media::VideoPipeline> pipeline_;
};
