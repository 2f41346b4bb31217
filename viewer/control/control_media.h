#pragma once
// The seam between the control and what it shows and plays: the video
// window, the audio player, the audio strip, the motion editor and the
// client-settings dialog plug in here. The control owns one media object
// for its whole life, made by MakeControlMedia; the stream client asks it
// (through the control) for a renderer when a stream starts.
#include "device_reply.h"
#include "http_request.h"
#include "stream_host.h"
#include "view_state.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CStreamManager;

// What the motion editor's panel and the audio strip add to the control.
constexpr int kMotionPanelWidth = 280;
constexpr int kAudioStripHeight = 40;

// Where talk goes: the device the control is connected to, and its login.
struct TalkTarget {
    std::string host;
    uint16_t port = 80;
    std::string userName, password;
};

// What the control offers its media.
struct ControlMediaContext {
    HINSTANCE module;
    ViewState& view;
    // One request to the connected device as the control sends its own
    // (GET, or POST of the text after '?'); what the device answered.
    std::function<HttpReply(const std::string& verb, const std::string& urlString)> deviceRequest;
    // The device's parameters as Connect fetched them.
    std::function<device_reply::DeviceParameters()> parameters;
    std::function<TalkTarget()> talkTarget;
};

class IControlMedia {
public:
    virtual ~IControlMedia() = default;

    // A started video window drawing manager.Video()'s frames into videoArea
    // (a child of the control; null when the control has no window); null
    // when none can be made. jpeg: MJPEG pictures, else MPEG-4.
    virtual std::unique_ptr<IMediaRenderer> CreateVideoWindow(CStreamManager& manager, bool jpeg, HWND videoArea) = 0;
    // A started audio player for manager.Audio(); null when there is no output.
    virtual std::unique_ptr<IMediaRenderer> CreateAudioPlayer(CStreamManager& manager) = 0;

    // MotionEditMode and EnableAudioControl, once the control has grown by
    // the editor's panel to the right or the audio strip below (or given it
    // back): open or close the editor, make the strip's controls. before is
    // the control's client rectangle without the addition, after with it.
    virtual void ShowMotionEditor(bool /*on*/, const RECT& /*before*/, const RECT& /*after*/) {}
    virtual void ShowAudioControls(bool /*on*/, const RECT& /*before*/, const RECT& /*after*/) {}
    // ClientSettingMode TRUE: show the client-settings dialog over the
    // control's rectangle (made once); SaveClientSetting: save it to the
    // registry; false when there is no dialog.
    virtual void ShowClientSettings(HWND /*control*/, const RECT& /*rect*/, uint16_t /*mediaKind*/) {}
    virtual bool SaveClientSettings() { return false; }
    // SaveSnapShot: the next picture shown as a JPEG file at path (a .jpg
    // file, or a folder for a name from the local time); false when none was saved.
    virtual bool SaveSnapshot(const std::string& /*path*/) { return false; }
    // Disconnect: stop talking and close the editor's frame windows; false
    // when the talk recorder cannot be stopped.
    virtual bool Disconnecting() { return true; }

    // The control's window was created or is about to be destroyed.
    virtual void WindowCreated(HWND /*control*/) {}
    virtual void WindowDestroying(HWND /*control*/) {}
    // Paints over the control's own drawing (the audio strip, the editor's
    // panel). bounds is the area the control paints; control its own rectangle.
    virtual void Paint(HDC /*dc*/, const RECT& /*control*/, const RECT& /*bounds*/) {}
    // A message of the control window the media handles (its children's
    // WM_COMMAND and WM_HSCROLL, WM_MOTIONDATA); true when handled.
    virtual bool HandleMessage(HWND /*window*/, UINT /*message*/, WPARAM, LPARAM, LRESULT& /*result*/) { return false; }
};

std::unique_ptr<IControlMedia> MakeControlMedia(const ControlMediaContext& context);
