/*
 * Shows decoded pictures in a window, through DirectDraw when that works and through GDI
 * otherwise. The pipeline calls back into this object: Show draws a picture and then the motion
 * outlines, MotionWindowsFound stores the measured windows and notifies the editor, and
 * DecoderMissing prints a reason in place of a picture. Settings come from the shared atomics in
 * ViewState and are copied again at each picture. The object also publishes itself in
 * CurrentVideoWindow, under that structure's lock, for as long as it is the current window.
 */
#include "video_window.h"

#include "picture_format.h"

#include <cstring>

VideoWindow::VideoWindow(CStreamManager& manager, bool jpeg, HWND area, ViewState& view, MotionWindowStore& store,
                         CurrentVideoWindow* current)
    : area_(area),
      view_(view),
      motionWindows_(store),
      current_(current)
{
    CopySwitches();
    // Without an area, with ForceGDI on or after a failed Init, output_ keeps its initial kGdi and
    // directDraw_ stays null.
    if (area_ && !view_.forceGdi) {
        directDraw_ = std::make_unique<DirectDrawOutput>(area_, view_.lastSiblingWindow.load());
        if (directDraw_->Init())
            output_ = jpeg ? Output::kGdiThroughDirectDraw : Output::kDirectDrawYuy2;
        else
            directDraw_.reset();
    }
    pipeline_ =
        std::make_unique<media::VideoPipeline>(manager, jpeg, static_cast<media::VideoOutput&>(*this), switches_);
    // Published last, so a thread that finds the window here also finds its pipeline.
    if (current_) {
        std::lock_guard<std::mutex> hold(current_->lock);
        current_->window = this;
    }
}

// Withdraws the window first, waiting for a thread that holds the lock. The pointer is cleared
// only if it is still this one, since a newer window may have replaced it. The pipeline is then
// ended explicitly, because left to member order it would outlive padded_, which Show draws from.
VideoWindow::~VideoWindow()
{
    if (current_) {
        std::lock_guard<std::mutex> hold(current_->lock);
        if (current_->window == this)
            current_->window = nullptr;
    }
    pipeline_.reset();
}

void VideoWindow::CopySwitches()
{
    switches_.deinterlace = view_.deinterlace.load();
    switches_.showMotion = view_.showMotion.load();
    for (size_t k = 0; k < switches_.windowEnabled.size(); ++k)
        switches_.windowEnabled[k] = view_.motionWindowEnabled[k].load();
}

void VideoWindow::AreaSize(int& width, int& height)
{
    RECT r{};
    if (area_)
        GetClientRect(area_, &r);
    width = r.right - r.left;
    height = r.bottom - r.top;
}

const char* VideoWindow::OutputName(Output output)
{
    switch (output) {
    case Output::kGdi:
        return "GDI";
    case Output::kGdiThroughDirectDraw:
        return "GDI through DirectDraw";
    case Output::kDirectDrawYuy2:
        return "DirectDraw YUY2";
    }
    return "?";
}

void VideoWindow::Show(const media::ShownPicture& p)
{
    CopySwitches();
    if (!area_)
        return;
    // DIB rows start on 4-byte boundaries; pictures whose rows do not are
    // copied row by row into a padded buffer first.
    const size_t rowBytes = size_t(p.width) * media::kBgrBytesPerPixel;
    // Rounds up to a multiple of 4: at 3 bytes a pixel, a width of 5 gives 15 bytes and a padded
    // row of 16, while a width of 4 gives 12 and needs no copy.
    const size_t dibRowBytes = (rowBytes + 3) & ~size_t(3);
    const uint8_t* bits = p.bgr;
    if (dibRowBytes != rowBytes) {
        padded_.resize(dibRowBytes * size_t(p.height));
        for (int y = 0; y < p.height; ++y)
            memcpy(&padded_[size_t(y) * dibRowBytes], p.bgr + size_t(y) * rowBytes, rowBytes);
        bits = padded_.data();
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = p.width;
    info.bmiHeader.biHeight = -p.height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 8 * media::kBgrBytesPerPixel;
    info.bmiHeader.biCompression = BI_RGB;
    // A failure here has two outcomes. If directDraw_ survives, this picture is dropped and not
    // counted; if it was reset, the same picture goes on to the plain GDI path below.
    if (directDraw_) {
        if (ShowThroughDirectDraw(p, info, bits)) {
            DrawMotion(p);
            ++view_.framesDrawn;
        }
        if (directDraw_)
            return;
    }
    HDC dc = GetDC(area_);
    if (!dc)
        return;
    RECT client;
    GetClientRect(area_, &client);
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, p.width, p.height, bits, &info, DIB_RGB_COLORS, SRCCOPY);
    ReleaseDC(area_, dc);
    DrawMotion(p);
    ++view_.framesDrawn;
}

// False when the picture was not shown; the window falls back to plain GDI
// (directDraw_ reset) when no surfaces can be made for its size.
bool VideoWindow::ShowThroughDirectDraw(const media::ShownPicture& p, const BITMAPINFO& info, const void* bits)
{
    const bool yuy2 = output_ == Output::kDirectDrawYuy2;
    // Surfaces are made when the picture size differs from theirs, so a stream that changes size
    // gets new ones.
    if (directDraw_->SurfaceWidth() != p.width || directDraw_->SurfaceHeight() != p.height) {
        const auto format = yuy2 ? DirectDrawOutput::SurfaceFormat::kYuy2 : DirectDrawOutput::SurfaceFormat::kDisplay;
        if (!directDraw_->CreateSurfaces(p.width, p.height, format)) {
            directDraw_.reset();
            output_ = Output::kGdi;
            return false;
        }
    }
    return yuy2 ? directDraw_->ShowYuy2(p.bgr) : directDraw_->ShowThroughGdi(info, bits);
}

// Outlines the motion windows flagged for drawing, straight onto the window after the picture. The
// rectangles are used as client coordinates without scaling.
void VideoWindow::DrawMotion(const media::ShownPicture& p)
{
    HDC dc = GetDC(area_);
    if (!dc)
        return;
    HPEN red = CreatePen(PS_SOLID, 2, RGB(255, 0, 0));
    HGDIOBJ before = SelectObject(dc, red);
    for (const media::MotionOverlay& m : p.motion) {
        if (!m.draw)
            continue;
        MoveToEx(dc, m.rect.left, m.rect.top, nullptr);
        LineTo(dc, m.rect.right, m.rect.top);
        LineTo(dc, m.rect.right, m.rect.bottom);
        LineTo(dc, m.rect.left, m.rect.bottom);
        LineTo(dc, m.rect.left, m.rect.top);
    }
    // The pen must be out of the DC before it is deleted.
    SelectObject(dc, before);
    DeleteObject(red);
    ReleaseDC(area_, dc);
}

// Stores the whole list under the lock, then posts one message per window after releasing it. The
// message carries just the index, so the rectangles have to be in the store before it arrives.
void VideoWindow::MotionWindowsFound(const std::vector<media::MotionWindowReport>& windows)
{
    {
        std::lock_guard<std::mutex> hold(motionWindows_.lock);
        motionWindows_.windows = windows;
    }
    if (HWND editor = view_.editorNotifyWindow.load())
        for (const media::MotionWindowReport& w : windows)
            PostMessageW(editor, WM_MOTIONDATA, WPARAM(w.index), 0);
}

void VideoWindow::DecoderMissing(const std::string& why)
{
    // No picture: the area says why instead.
    if (!area_)
        return;
    HDC dc = GetDC(area_);
    if (!dc)
        return;
    RECT r;
    GetClientRect(area_, &r);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    DrawTextA(dc, why.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    ReleaseDC(area_, dc);
}
