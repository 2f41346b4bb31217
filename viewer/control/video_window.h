#pragma once
// The control's video window: the portable video engine drawing into the
// video area and outlining the alarmed motion windows in red. It reads the
// control's switches with every picture and tells the motion editor where the
// device's windows lie.
//
// The output is chosen once, when the window is made: MPEG-4 pictures go
// through a DirectDraw YUY2 surface when ForceGDI is off and the display can
// take it, else through GDI (StretchDIBits over the whole area); JPEG
// pictures are drawn with GDI, into a DirectDraw surface under the same
// condition. Surfaces that cannot be made fall back to plain GDI.
#include "control_media.h"
#include "direct_draw_output.h"
#include "motion_editor.h"
#include "video_pipeline.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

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

    bool SaveSnapshot(const std::string& fileName, int timeoutMs)
    {
        return pipeline_->SaveSnapshot(fileName, timeoutMs);
    }

    // Pictures decoded and shown so far (where a stalled stream stopped).
    unsigned PicturesDecoded() const { return pipeline_->PicturesDecoded(); }
    unsigned PicturesShown() const { return pipeline_->PicturesShown(); }

    enum class Output { kGdi, kGdiThroughDirectDraw, kDirectDrawYuy2 };
    Output CurrentOutput() const { return output_.load(); }
    static const char* OutputName(Output output);

private:
    void AreaSize(int& width, int& height) override;
    void Show(const media::ShownPicture& picture) override;
    void MotionWindowsFound(const std::vector<media::MotionWindowReport>& windows) override;
    void DecoderMissing(const std::string& why) override;
    void CopySwitches();
    bool ShowThroughDirectDraw(const media::ShownPicture& picture, const BITMAPINFO& info, const void* bits);
    void DrawMotion(const media::ShownPicture& picture);

    HWND area_;
    ViewState& view_;
    media::VideoSwitches switches_;
    MotionWindowStore& motionWindows_;
    CurrentVideoWindow* current_;
    std::atomic<Output> output_{Output::kGdi};
    std::unique_ptr<DirectDrawOutput> directDraw_; // null with plain GDI
    std::unique_ptr<media::VideoPipeline> pipeline_;
    std::vector<uint8_t> padded_; // rows padded for GDI, for widths that need it
};
