/*
 * Shows pictures in a window by filling an offscreen DirectDraw surface and blitting it through a
 * clipped primary surface. CreateSurfaces builds the whole chain, starting with a new DirectDraw
 * object, and must have been called with a size before pictures are shown. ShowYuy2 and
 * ShowThroughGdi fill the surface in their own ways and both end in Blit. When a surface is
 * missing or the monitor has changed, they go through Recreate, which reuses the stored size and
 * format and reports the current picture as not shown. Releasing sets the pointers to null, and a
 * null offscreen_ is what makes the next picture try again.
 */
#include "direct_draw_output.h"

#include "picture_format.h"
#include "widgets/monitor_handle.h"
#include "yuy2.h"

namespace {

template <class T>
void ReleaseObject(T*& object)
{
    if (object) {
        object->Release();
        object = nullptr;
    }
}

// Enumeration callback; context is the device list. The default display device arrives with a null
// GUID, so its entry stays in the list with hasGuid false and keeps the positions of those after
// it.
BOOL WINAPI AddDevice(GUID* guid, LPWSTR description, LPWSTR driverName, LPVOID context, HMONITOR)
{
    auto& devices = *static_cast<std::vector<DirectDrawOutput::Device>*>(context);
    DirectDrawOutput::Device device;
    if (guid) {
        device.guid = *guid;
        device.hasGuid = true;
    }
    device.description = description ? description : L"";
    device.driverName = driverName ? driverName : L"";
    devices.push_back(device);
    // FALSE ends the enumeration, so the list stops at kMaxDevices entries.
    return devices.size() < DirectDrawOutput::kMaxDevices ? TRUE : FALSE;
}

// 1 when the window's nearest monitor is the primary one, 2 otherwise.
int MonitorKind(HWND window)
{
    // A window that touches no monitor counts as lying on the primary one.
    return CMonitorHandle(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY)).IsPrimary() ? 1 : 2;
}

} // namespace

DirectDrawOutput::DirectDrawOutput(HWND window, HWND monitorWindow) : window_(window), monitorWindow_(monitorWindow) {}

DirectDrawOutput::~DirectDrawOutput() { Release(); }

void DirectDrawOutput::ReleaseSurfaces()
{
    ReleaseObject(offscreen_);
    // The primary surface holds its own reference to the clipper, so it is detached before both
    // are released.
    if (primary_)
        primary_->SetClipper(nullptr);
    ReleaseObject(clipper_);
    ReleaseObject(primary_);
}

void DirectDrawOutput::Release()
{
    ReleaseSurfaces();
    ReleaseObject(draw_);
}

bool DirectDrawOutput::CreateObject()
{
    // Starting from nothing lets this be called again at any time; surfaces of the old object go
    // with it.
    Release();
    devices_.clear();
    DirectDrawEnumerateExW(AddDevice, &devices_, DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES);

    // The primary display's width, from the default device.
    IDirectDraw7* primaryDraw = nullptr;
    if (SUCCEEDED(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&primaryDraw), IID_IDirectDraw7, nullptr))) {
        DDSURFACEDESC2 mode{};
        mode.dwSize = sizeof mode;
        if (SUCCEEDED(primaryDraw->GetDisplayMode(&mode)))
            primaryWidth_ = int(mode.dwWidth);
        primaryDraw->Release();
    }

    // The device of the monitor that decides: the first display device for
    // the primary monitor, the second for another.
    GUID* device = nullptr;
    if (monitorWindow_ && IsWindow(monitorWindow_)) {
        monitorMark_ = MonitorKind(monitorWindow_);
        // Entry 0 is the default device, so the display devices start at 1. If the list is too
        // short or the entry has no GUID, device stays null and the default device is used.
        const size_t entry = monitorMark_ == 1 ? 1 : 2;
        if (entry < devices_.size() && devices_[entry].hasGuid)
            device = &devices_[entry].guid;
    } else {
        monitorMark_ = MonitorKind(window_);
    }
    if (FAILED(DirectDrawCreateEx(device, reinterpret_cast<void**>(&draw_), IID_IDirectDraw7, nullptr))) {
        draw_ = nullptr;
        return false;
    }
    return true;
}

// Needs the object from CreateObject. On failure it releases everything, so callers can simply
// return false.
bool DirectDrawOutput::Cooperate()
{
    // The object is made here and drawn with from the display thread.
    if (FAILED(draw_->SetCooperativeLevel(window_, DDSCL_NORMAL | DDSCL_MULTITHREADED))) {
        Release();
        return false;
    }
    return true;
}

bool DirectDrawOutput::Init()
{
    if (!CreateObject())
        return false;
    // The capabilities come first: a display that cannot take the output
    // leaves the window to GDI untouched (some drivers keep a window they
    // once cooperated with for DirectDraw alone).
    DDCAPS hardware{};
    hardware.dwSize = sizeof hardware;
    if (FAILED(draw_->GetCaps(&hardware, nullptr))) {
        Release();
        return false;
    }
    const DWORD caps = hardware.dwCaps;
    const DWORD needed = DDCAPS_OVERLAY | DDCAPS_BLT | DDCAPS_BLTCOLORFILL | DDCAPS_BLTDEPTHFILL;
    // All four needed bits must be set. A device that reports a blit queue must also report
    // stretching; one without a queue passes either way.
    const bool capable = (caps & needed) == needed && (!(caps & DDCAPS_BLTQUEUE) || (caps & DDCAPS_BLTSTRETCH));
    if (!capable)
        Release();
    return capable && Cooperate();
}

bool DirectDrawOutput::CreateSurfaces(int width, int height, SurfaceFormat format)
{
    // The size and format are stored before anything can fail, because Recreate reads them for
    // later attempts.
    width_ = width;
    height_ = height;
    format_ = format;
    if (!CreateObject() || !Cooperate())
        return false;
    DDSURFACEDESC2 primary{};
    primary.dwSize = sizeof primary;
    primary.dwFlags = DDSD_CAPS;
    primary.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY;
    if (FAILED(draw_->CreateSurface(&primary, &primary_, nullptr))) {
        primary_ = nullptr;
        Release();
        return false;
    }
    if (FAILED(draw_->CreateClipper(0, &clipper_, nullptr))) {
        clipper_ = nullptr;
        Release();
        return false;
    }
    // Binding the clipper to the window keeps blits off the parts that other windows cover.
    if (FAILED(clipper_->SetHWnd(0, window_)) || FAILED(primary_->SetClipper(clipper_))) {
        Release();
        return false;
    }
    DDSURFACEDESC2 picture{};
    picture.dwSize = sizeof picture;
    picture.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    picture.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    picture.dwWidth = DWORD(width);
    picture.dwHeight = DWORD(height);
    if (format == SurfaceFormat::kYuy2) {
        // YUY2 pixels come in pairs: an odd width gets one more column.
        picture.dwWidth = DWORD((width + 1) & ~1);
        picture.dwFlags |= DDSD_PIXELFORMAT;
        picture.ddpfPixelFormat.dwSize = sizeof picture.ddpfPixelFormat;
        picture.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        picture.ddpfPixelFormat.dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
        picture.ddpfPixelFormat.dwYUVBitCount = 8 * media::kYuy2BytesPerPixel;
    }
    if (FAILED(draw_->CreateSurface(&picture, &offscreen_, nullptr))) {
        offscreen_ = nullptr;
        Release();
        return false;
    }
    surfaceLost_ = false;
    return true;
}

bool DirectDrawOutput::Recreate()
{
    // The result can be dropped: a failure leaves offscreen_ null, so the next picture comes back
    // here. The return value is false even on success, because the new surface does not hold the
    // picture yet.
    CreateSurfaces(width_, height_, format_);
    return false;
}

bool DirectDrawOutput::FollowMonitor()
{
    // The window is chosen by the same rule as in CreateObject; otherwise the kind could differ
    // from monitorMark_ at each picture and the surfaces would be rebuilt every time.
    const int kind = monitorWindow_ && IsWindow(monitorWindow_) ? MonitorKind(monitorWindow_) : MonitorKind(window_);
    return kind == monitorMark_ || Recreate();
}

bool DirectDrawOutput::ShowYuy2(const uint8_t* bgr)
{
    if (!offscreen_)
        return Recreate();
    DDSURFACEDESC2 locked{};
    locked.dwSize = sizeof locked;
    if (FAILED(offscreen_->Lock(nullptr, &locked, DDLOCK_WAIT | DDLOCK_WRITEONLY | DDLOCK_SURFACEMEMORYPTR, nullptr))) {
        // The first failed lock restores the surface and sets the mark. If the next lock succeeds,
        // the mark leads to new surfaces below instead of a picture.
        offscreen_->Restore();
        surfaceLost_ = true;
        return false;
    }
    if (!locked.lpSurface || surfaceLost_) {
        const bool lostBefore = surfaceLost_;
        surfaceLost_ = true;
        // The lock succeeded even though the memory is not used, so it must be undone before the
        // surfaces are released.
        offscreen_->Unlock(nullptr);
        if (lostBefore) {
            // Lost at the last picture: start over with new surfaces.
            Release();
            Sleep(100);
            Recreate();
        }
        return false;
    }
    auto* to = static_cast<uint8_t*>(locked.lpSurface);
    // Source rows follow each other without padding, while surface rows lie lPitch bytes apart,
    // which can be more than the picture needs.
    const size_t rowBytes = size_t(width_) * media::kBgrBytesPerPixel;
    for (int y = 0; y < height_; ++y)
        media::BgrRowToYuy2(bgr + size_t(y) * rowBytes, width_, to + size_t(y) * size_t(locked.lPitch));
    // A locked surface cannot be blitted, and FollowMonitor may release it, so the lock ends
    // before either.
    offscreen_->Unlock(nullptr);
    return FollowMonitor() && Blit();
}

bool DirectDrawOutput::ShowThroughGdi(const BITMAPINFO& info, const void* bits)
{
    if (!offscreen_)
        return Recreate();
    // Checked before drawing, since a change of monitor replaces the surface that the picture
    // would go into.
    if (!FollowMonitor())
        return false;
    HDC dc = nullptr;
    if (FAILED(offscreen_->GetDC(&dc))) {
        offscreen_->Restore();
        return Recreate();
    }
    StretchDIBits(dc, 0, 0, width_, height_, 0, 0, width_, height_, bits, &info, DIB_RGB_COLORS, SRCCOPY);
    // The device context keeps the surface locked, so it must be returned before the blit.
    offscreen_->ReleaseDC(dc);
    return Blit();
}

bool DirectDrawOutput::Blit()
{
    RECT target;
    GetClientRect(window_, &target);
    // The primary surface uses screen coordinates, and the rectangle is converted as two points.
    // With a primary width of 1920, a left edge at 2000 becomes 80 after the shift below.
    MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&target), 2);
    // A device of another monitor counts from that monitor's left edge.
    if (monitorMark_ == 2)
        OffsetRect(&target, -primaryWidth_, 0);
    // The source is the picture's own size. A YUY2 surface for width 5 is 6 columns wide, and the
    // extra column stays out of the blit.
    RECT source = {0, 0, width_, height_};
    if (FAILED(primary_->Blt(&target, offscreen_, &source, DDBLT_WAIT, nullptr))) {
        offscreen_->Restore();
        return Recreate();
    }
    return true;
}
