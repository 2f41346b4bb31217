// The control's media: the video window, the loudspeaker, the motion editor
// and the client-settings dialog on the portable engines.
#include "control_media.h"

#include "client_settings_dialog.h"
#include "motion_editor.h"
#include "video_window.h"
#include "wave_player.h"

namespace {

class ControlMedia : public IControlMedia {
public:
    explicit ControlMedia(const ControlMediaContext& context) : context_(context), editor_(context, motionWindows_) {}

    std::unique_ptr<IMediaRenderer> CreateVideoWindow(CStreamManager& manager, bool jpeg, HWND videoArea) override
    {
        {
            std::lock_guard<std::mutex> hold(motionWindows_.lock);
            motionWindows_.windows.clear();
        }
        return std::make_unique<VideoWindow>(manager, jpeg, videoArea, context_.view, motionWindows_);
    }
    std::unique_ptr<IMediaRenderer> CreateAudioPlayer(CStreamManager& manager) override
    {
        return WavePlayer::Open(manager, mute_);
    }
    void ShowMotionEditor(bool on) override { editor_.Show(control_, on); }
    void ShowClientSettings(HWND control, const RECT& rect, uint16_t mediaKind) override
    {
        if (!settings_)
            settings_ = std::make_unique<ClientSettingsDialog>(context_.module, control);
        settings_->Setup(rect, mediaKind);
    }
    bool SaveClientSettings() override { return settings_ && settings_->Save(); }
    bool Disconnecting() override
    {
        editor_.Reset();
        return true;
    }
    void WindowCreated(HWND control) override { control_ = control; }
    void WindowDestroying(HWND) override
    {
        editor_.Reset();
        settings_.reset();
        control_ = nullptr;
    }
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override
    {
        return editor_.HandleMessage(window, message, wParam, lParam, result);
    }

private:
    ControlMediaContext context_;
    HWND control_ = nullptr;
    std::atomic<bool> mute_{false};
    MotionWindowStore motionWindows_;
    MotionEditor editor_;
    std::unique_ptr<ClientSettingsDialog> settings_;
};

} // namespace

std::unique_ptr<IControlMedia> MakeControlMedia(const ControlMediaContext& context)
{
    return std::make_unique<ControlMedia>(context);
}
