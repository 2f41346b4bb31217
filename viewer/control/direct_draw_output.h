#pragma once
// The video window's DirectDraw 7 output: the display devices found by
// enumeration, a DirectDraw object for the monitor the control lies on, the
// primary surface with a clipper bound to the video area, and an offscreen
// picture surface blitted (and so scaled) onto the area. Lost surfaces are
// restored or re-created at the next picture, and so are surfaces made for
// the other kind of monitor (primary or not) than the control now lies on.
#include <windows.h>

#include <ddraw.h>

#include <cstdint>
#include <string>
#include <vector>

class DirectDrawOutput {
public:
    enum class SurfaceFormat { kYuy2, kDisplay };

    struct Device {
        GUID guid{};
        bool hasGuid = false;
        std::wstring description, driverName;
    };
    static constexpr size_t kMaxDevices = 10;

    // window: the video area; monitorWindow: the window whose monitor decides
    // (null: the area's).
    DirectDrawOutput(HWND window, HWND monitorWindow);
    ~DirectDrawOutput();
    DirectDrawOutput(const DirectDrawOutput&) = delete;
    DirectDrawOutput& operator=(const DirectDrawOutput&) = delete;

    // Makes the DirectDraw object; true when the display can take the
    // DirectDraw output (overlay, blit, colour and depth fill, and no blit
    // queue or stretching blits).
    bool Init();
    // The primary surface with its clipper and an offscreen surface of
    // width x height; false (everything released) on a failure.
    bool CreateSurfaces(int width, int height, SurfaceFormat format);
    bool HasSurfaces() const { return offscreen_ != nullptr; }
    int SurfaceWidth() const { return width_; }
    int SurfaceHeight() const { return height_; }

    // A packed BGR top-down picture of the surfaces' size through the YUY2
    // surface; false when it was not shown (a lost or re-created surface).
    bool ShowYuy2(const uint8_t* bgr);
    // The same picture drawn with GDI into the display-format surface.
    bool ShowThroughGdi(const BITMAPINFO& info, const void* bits);

    void Release();
    const std::vector<Device>& Devices() const { return devices_; }

private:
    bool CreateObject();
    bool Cooperate();
    void ReleaseSurfaces();
    bool Recreate();
    bool FollowMonitor();
    bool Blit();

    HWND window_, monitorWindow_;
    std::vector<Device> devices_;
    IDirectDraw7* draw_ = nullptr;
    IDirectDrawSurface7* primary_ = nullptr;
    IDirectDrawClipper* clipper_ = nullptr;
    IDirectDrawSurface7* offscreen_ = nullptr;
    int primaryWidth_ = 0;
    int monitorMark_ = 0; // 1: made for the primary monitor, 2: another
    int width_ = 0, height_ = 0;
    SurfaceFormat format_ = SurfaceFormat::kYuy2;
    bool surfaceLost_ = false;
    std::vector<uint8_t> row_; // one converted row
};
