#include "video_window.h"

#include "picture_format.h"

VideoWindow::VideoWindow(CStreamManager& manager, bool jpeg, HWND area, ViewState& view, MotionWindowStore& store,
                         CurrentVideoWindow* current)
    : area_(area), view_(view), motionWindows_(store), current_(current)
{
    CopySwitches();
    pipeline_ = std::make_unique<media::VideoPipeline>(manager, jpeg, static_cast<media::VideoOutput&>(*this), switches_);
    if (current_) {
        std::lock_guard<std::mutex> hold(current_->lock);
        current_->window = this;
    }
}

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

void VideoWindow::Show(const media::ShownPicture& p)
{
    CopySwitches();
    if (!area_)
        return;
    RECT client;
    GetClientRect(area_, &client);
    HDC dc = GetDC(area_);
    if (!dc)
        return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = p.width;
    info.bmiHeader.biHeight = -p.height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 8 * media::kBgrBytesPerPixel;
    info.bmiHeader.biCompression = BI_RGB;
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, p.width, p.height, p.bgr, &info, DIB_RGB_COLORS,
                  SRCCOPY);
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
    SelectObject(dc, before);
    DeleteObject(red);
    ReleaseDC(area_, dc);
    ++view_.framesDrawn;
}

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
