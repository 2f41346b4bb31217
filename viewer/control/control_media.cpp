// The control's media: the video window, the loudspeaker, the audio strip
// (talk, the microphone's volume, mute), the motion editor and the
// client-settings dialog on the portable engines.
#include "control_media.h"

#include "client_settings_dialog.h"
#include "mixer.h"
#include "mixer_volume.h"
#include "motion_editor.h"
#include "snapshot_name.h"
#include "talk_recorder.h"
#include "video_window.h"
#include "wave_player.h"
#include "widgets/hover_bitmap_button.h"
#include "widgets/skin_bitmaps.h"
#include "widgets/skin_slider.h"
#include "widgets/transparent_text_control.h"

#include <commctrl.h>

#include <array>

namespace {

// The media object with picture and sound. The strip's widgets are children of control_, which is
// set from WindowCreated to WindowDestroying; messages of that window come in through
// HandleMessage, which serves the strip first and leaves the rest to editor_. The renderers go to
// the caller, while video_, mute_ and motionWindows_ stay here as the state shared with them and
// the editor.
class ControlMedia : public IControlMedia {
public:
    explicit ControlMedia(const ControlMediaContext& context) : context_(context), editor_(context, motionWindows_) {}

    std::unique_ptr<IMediaRenderer> CreateVideoWindow(CStreamManager& manager, bool jpeg, HWND videoArea) override
    {
        {
            // Windows left from an earlier stream are dropped before the new video window gets the
            // store, under the lock that guards it.
            std::lock_guard<std::mutex> hold(motionWindows_.lock);
            motionWindows_.windows.clear();
        }
        return std::make_unique<VideoWindow>(manager, jpeg, videoArea, context_.view, motionWindows_, &video_);
    }
    std::unique_ptr<IMediaRenderer> CreateAudioPlayer(CStreamManager& manager) override
    {
        return WavePlayer::Open(manager, mute_);
    }
    void ShowMotionEditor(bool on, const RECT& before, const RECT& after) override
    {
        editor_.Show(control_, on, before, after);
    }
    void ShowClientSettings(HWND control, const RECT& rect, uint16_t mediaKind) override
    {
        // The dialog is built once, for the control passed first, and reused until
        // WindowDestroying drops it; Setup runs on each call.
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
        // std::tm counts years from 1900 and months from 0, so March 2024 becomes tm_year 124 and
        // tm_mon 2.
        local.tm_year = now.wYear - 1900;
        local.tm_mon = now.wMonth - 1;
        local.tm_mday = now.wDay;
        local.tm_hour = now.wHour;
        local.tm_min = now.wMinute;
        local.tm_sec = now.wSecond;
        const std::string file = media::SnapshotFileName(path, local);
        // Held for the whole call below, so whoever else needs video_.lock waits until the
        // snapshot is done or has failed.
        std::lock_guard<std::mutex> hold(video_.lock);
        return video_.window && video_.window->SaveSnapshot(file, kSnapshotWaitMs);
    }
    void ShowAudioControls(bool on, const RECT& before, const RECT& after) override;
    bool Disconnecting() override
    {
        if (recorder_) {
            // A recorder that will not stop is kept and nothing further is closed, so the caller
            // can try again.
            if (!recorder_->Stop())
                return false;
            recorder_.reset();
            EnableWindow(GetDlgItem(control_, kMicVolume), FALSE);
        }
        mixer_.Close();
        editor_.Reset();
        return true;
    }
    void WindowCreated(HWND control) override { control_ = control; }
    void WindowDestroying(HWND) override
    {
        // Everything tied to the window goes while control_ still names it; clearing control_
        // comes last and makes ShowAudioControls do nothing until the next WindowCreated.
        editor_.Close();
        settings_.reset();
        mixer_.Close();
        // The strip goes with the window; a new window makes a new one.
        micBox_.reset();
        muteBox_.reset();
        micVolume_.reset();
        micValue_.reset();
        control_ = nullptr;
    }
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    // Child ids of the strip. The motion editor's widgets sit in the same window (the wine test
    // finds 201, 205, 207, 212 and 217 there), so a new id must avoid theirs.
    enum AudioId : int { kMicVolume = 204, kMicValue = 206, kMic = 222, kMute = 240 };
    static constexpr int kSnapshotWaitMs = 2000;
    CurrentVideoWindow video_;
    void MicClicked();
    void SliderMoved();

    // The audio strip, made when first shown.
    std::unique_ptr<CHoverBitmapButton> micBox_, muteBox_;
    std::unique_ptr<CSkinSlider> micVolume_;
    std::unique_ptr<CStaticEx> micValue_;
    // Set exactly while talk is on; MicClicked uses it to tell start from stop.
    std::unique_ptr<TalkRecorder> recorder_;
    CMixer mixer_;
    ControlMediaContext context_;
    HWND control_ = nullptr;
    std::atomic<bool> mute_{false};
    // Must stay declared before editor_, whose constructor is given it: members are built in this
    // order and destroyed in reverse.
    MotionWindowStore motionWindows_;
    MotionEditor editor_;
    std::unique_ptr<ClientSettingsDialog> settings_;
};

// Places the widgets relative to the old bottom edge, inside the height the control has gained.
// With before.bottom 240 and after.bottom 280 the check boxes start at y 243 and the slider spans
// 255 to 270. Widgets that exist already are left alone, so repeated calls are harmless.
void ControlMedia::ShowAudioControls(bool on, const RECT& before, const RECT& after)
{
    if (!control_ || !on)
        return; // the strip stays, outside the control's smaller size
    const int oldBottom = before.bottom;
    auto checkBox = [&](std::unique_ptr<CHoverBitmapButton>& box, int id, const RECT& place,
                        const std::array<int, 5>& bitmaps, const wchar_t* tip) {
        if (box)
            return;
        box = std::make_unique<CHoverBitmapButton>(context_.module);
        if (!box->Create(L"", WS_VISIBLE | BS_AUTOCHECKBOX, place, control_, id))
            return;
        // Natural size: the window takes the mask's size at its place.
        box->SetBitmaps(bitmaps[0], bitmaps[1], bitmaps[2], bitmaps[3], 0, bitmaps[4], CHoverBitmapButton::kNaturalSize,
                        0, 0);
        box->SetToolTipText(tip);
    };
    checkBox(micBox_, kMic, {after.left + 3, oldBottom + 3, after.left + 40, after.bottom - 10},
             {IDB_MIC_NORMAL, IDB_MIC_PRESSED, IDB_MIC_HOVER, IDB_MIC_DISABLED, IDB_MIC_MASK}, L"MIC");
    checkBox(muteBox_, kMute, {after.right - 45, oldBottom + 3, after.right - 10, after.bottom - 10},
             {IDB_MUTE_NORMAL, IDB_MUTE_PRESSED, IDB_MUTE_HOVER, IDB_MUTE_DISABLED, IDB_MUTE_MASK}, L"Mute");
    if (!micVolume_) {
        micVolume_ = std::make_unique<CSkinSlider>(context_.module);
        const RECT place{after.left + 60, oldBottom + 15, after.left + 160, oldBottom + 30};
        // Starts disabled because the volume can be set only while talking; MicClicked enables it.
        if (micVolume_->Create(WS_VISIBLE | WS_DISABLED | TBS_HORZ | TBS_NOTICKS, place, control_, kMicVolume)) {
            HWND slider = micVolume_->Window();
            SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(1, 100));
            SendMessageW(slider, TBM_SETLINESIZE, 0, 0); // the arrow keys do not move it
            SendMessageW(slider, TBM_SETPOS, TRUE, 1);
            micVolume_->SetThumbBitmap(IDB_SLIDER_THUMB, SKIN_THUMB_CELL_WIDTH, SKIN_THUMB_CELL_HEIGHT);
            micVolume_->SetChannelBitmaps(IDB_SLIDER_REST, IDB_SLIDER_FILL);
            micVolume_->SetCursor(LoadCursor(nullptr, IDC_HAND));
            micVolume_->SetThumbOffset(3);
        }
    }
    if (!micValue_) {
        micValue_ = std::make_unique<CStaticEx>(context_.module);
        // The text matches the slider's starting position, 1; SliderMoved keeps the two in step
        // from then on.
        if (micValue_->Create(L"1", WS_VISIBLE, {after.left + 170, oldBottom + 5, after.left + 200, oldBottom + 25},
                              control_, kMicValue))
            micValue_->SetFont(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    }
}

// Toggles talk. The auto check box has already flipped itself when the click arrives, so the box
// is set again from whether a recorder really runs.
void ControlMedia::MicClicked()
{
    if (recorder_) {
        // recorder_ stays set when Stop fails, so the next click tries to stop again instead of
        // starting a second recorder.
        if (!recorder_->Stop()) {
            EnableWindow(GetDlgItem(control_, kMicVolume), FALSE);
            return;
        }
        mixer_.Close();
        recorder_.reset();
        EnableWindow(GetDlgItem(control_, kMicVolume), FALSE);
        CheckDlgButton(control_, kMic, BST_UNCHECKED);
        return;
    }
    // The microphone's volume is set while talking; a mixer that cannot be
    // had leaves talk without it.
    mixer_.Open();
    // Calling an empty std::function would throw, so without a talkTarget the defaults are used:
    // port 80 and empty strings.
    const TalkTarget target = context_.talkTarget ? context_.talkTarget() : TalkTarget();
    recorder_ = TalkRecorder::Start(
        std::make_unique<media::TalkSender>(target.host, target.port, target.userName, target.password));
    // The mixer was opened ahead of the recorder and has no use without one.
    if (!recorder_)
        mixer_.Close();
    EnableWindow(GetDlgItem(control_, kMicVolume), recorder_ != nullptr);
    CheckDlgButton(control_, kMic, recorder_ ? BST_CHECKED : BST_UNCHECKED);
}

// WM_HSCROLL reaches this without its sender, so both the strip's value and the editor are
// refreshed whichever slider moved.
void ControlMedia::SliderMoved()
{
    // The widget object can exist without a window when its Create failed.
    if (micValue_ && micValue_->Window()) {
        const int position = int(SendDlgItemMessageW(control_, kMicVolume, TBM_GETPOS, 0, 0));
        SetDlgItemInt(control_, kMicValue, UINT(position), FALSE);
        // The slider's 1 to 100 is passed with the mixer's own limits, which MicrophoneVolume
        // needs to give a value in the mixer's units. While no talk is on the mixer is closed and
        // only the number changes.
        if (mixer_.IsOpen())
            mixer_.SetValue(MicrophoneVolume(position, mixer_.Minimum(), mixer_.Maximum()));
    }
    editor_.SliderMoved();
}

bool ControlMedia::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    // The strip's and the panel's widgets draw themselves.
    if (ReflectToChild(message, wParam, lParam, result))
        return true;
    // Until the strip has been made, button clicks go on to the editor.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && micBox_) {
        if (LOWORD(wParam) == kMic) {
            MicClicked();
            result = 0;
            return true;
        }
        if (LOWORD(wParam) == kMute) {
            // Read after the auto check box has flipped, so this is the new state.
            mute_ = IsDlgButtonChecked(control_, kMute) == BST_CHECKED;
            result = 0;
            return true;
        }
    }
    // Taken for every scroll not reflected above; the editor hears of it through SliderMoved, not
    // through its HandleMessage.
    if (message == WM_HSCROLL) {
        SliderMoved();
        result = 0;
        return true;
    }
    return editor_.HandleMessage(window, message, wParam, lParam, result);
}

} // namespace

// control_media_none.cpp defines this same function, so a program can link only one of the two.
std::unique_ptr<IControlMedia> MakeControlMedia(const ControlMediaContext& context)
{
    return std::make_unique<ControlMedia>(context);
}
