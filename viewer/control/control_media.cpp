// The control's media: the video window, the loudspeaker, the motion editor
// and the client-settings dialog on the portable engines.
#include "control_media.h"

#include "client_settings_dialog.h"
#include "motion_editor.h"
#include "snapshot_name.h"
#include "talk_recorder.h"
#include "video_window.h"
#include "wave_player.h"

#include <commctrl.h>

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
        return std::make_unique<VideoWindow>(manager, jpeg, videoArea, context_.view, motionWindows_, &video_);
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
    bool SaveSnapshot(const std::string& path) override
    {
        SYSTEMTIME now;
        GetLocalTime(&now);
        std::tm local{};
        local.tm_year = now.wYear - 1900;
        local.tm_mon = now.wMonth - 1;
        local.tm_mday = now.wDay;
        local.tm_hour = now.wHour;
        local.tm_min = now.wMinute;
        local.tm_sec = now.wSecond;
        const std::string file = media::SnapshotFileName(path, local);
        std::lock_guard<std::mutex> hold(video_.lock);
        return video_.window && video_.window->SaveSnapshot(file, kSnapshotWaitMs);
    }
    void ShowAudioControls(bool on) override;
    bool Disconnecting() override
    {
        if (recorder_) {
            if (!recorder_->Stop())
                return false;
            recorder_.reset();
            EnableWindow(GetDlgItem(control_, kMicVolume), FALSE);
        }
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
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    enum AudioId : int { kMicVolume = 204, kMicValue = 206, kMic = 222, kMute = 240 };
    static constexpr int kSnapshotWaitMs = 2000;
    CurrentVideoWindow video_;
    static constexpr int kStripHeight = 40;
    void MicClicked();

    bool stripMade_ = false, stripShown_ = false;
    std::unique_ptr<TalkRecorder> recorder_;
    ControlMediaContext context_;
    HWND control_ = nullptr;
    std::atomic<bool> mute_{false};
    MotionWindowStore motionWindows_;
    MotionEditor editor_;
    std::unique_ptr<ClientSettingsDialog> settings_;
};

void ControlMedia::ShowAudioControls(bool on)
{
    HWND area = context_.view.videoArea.load();
    if (!control_ || !area || on == stripShown_)
        return;
    stripShown_ = on;
    // The strip takes the bottom of the video area.
    RECT r;
    GetWindowRect(area, &r);
    MapWindowPoints(nullptr, control_, reinterpret_cast<POINT*>(&r), 2);
    const int height = r.bottom - r.top + (on ? -kStripHeight : kStripHeight);
    MoveWindow(area, r.left, r.top, r.right - r.left, height, TRUE);
    const int top = r.top + height;
    if (on && !stripMade_) {
        stripMade_ = true;
        auto child = [&](int id, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h) {
            HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, control_,
                                     reinterpret_cast<HMENU>(INT_PTR(id)), context_.module, nullptr);
            SendMessageW(c, WM_SETFONT, WPARAM(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
            return c;
        };
        child(kMic, L"BUTTON", L"MIC", BS_AUTOCHECKBOX, r.left + 3, top + 3, 50, 24);
        HWND slider = child(kMicVolume, TRACKBAR_CLASSW, L"", TBS_HORZ | TBS_NOTICKS | WS_DISABLED, r.left + 60,
                            top + 8, 100, 20);
        SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(1, 100));
        SendMessageW(slider, TBM_SETLINESIZE, 0, 0);
        SendMessageW(slider, TBM_SETPOS, TRUE, 1);
        child(kMicValue, L"STATIC", L"1", 0, r.left + 170, top + 8, 30, 20);
        child(kMute, L"BUTTON", L"Mute", BS_AUTOCHECKBOX, r.right - 60, top + 3, 55, 24);
    }
    for (int id : {kMic, kMicVolume, kMicValue, kMute})
        if (HWND c = GetDlgItem(control_, id))
            ShowWindow(c, on ? SW_SHOW : SW_HIDE);
}

void ControlMedia::MicClicked()
{
    if (recorder_) {
        if (!recorder_->Stop()) {
            EnableWindow(GetDlgItem(control_, kMicVolume), FALSE);
            return;
        }
        recorder_.reset();
        EnableWindow(GetDlgItem(control_, kMicVolume), FALSE);
        CheckDlgButton(control_, kMic, BST_UNCHECKED);
        return;
    }
    const TalkTarget target = context_.talkTarget ? context_.talkTarget() : TalkTarget();
    recorder_ = TalkRecorder::Start(
        std::make_unique<media::TalkSender>(target.host, target.port, target.userName, target.password));
    EnableWindow(GetDlgItem(control_, kMicVolume), recorder_ != nullptr);
    CheckDlgButton(control_, kMic, recorder_ ? BST_CHECKED : BST_UNCHECKED);
}

bool ControlMedia::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && stripMade_) {
        if (LOWORD(wParam) == kMic) {
            MicClicked();
            result = 0;
            return true;
        }
        if (LOWORD(wParam) == kMute) {
            mute_ = IsDlgButtonChecked(control_, kMute) == BST_CHECKED;
            result = 0;
            return true;
        }
    }
    if (message == WM_HSCROLL && stripMade_ && HWND(lParam) == GetDlgItem(control_, kMicVolume)) {
        SetDlgItemInt(control_, kMicValue, UINT(SendDlgItemMessageW(control_, kMicVolume, TBM_GETPOS, 0, 0)), FALSE);
        result = 0;
        return true;
    }
    return editor_.HandleMessage(window, message, wParam, lParam, result);
}

} // namespace

std::unique_ptr<IControlMedia> MakeControlMedia(const ControlMediaContext& context)
{
    return std::make_unique<ControlMedia>(context);
}
