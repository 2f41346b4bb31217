/*
 * Paints a system trackbar from bitmaps while the trackbar itself keeps the position and handles
 * dragging. PaintChannel asks it where its thumb is, draws the two channel strips around that
 * place and moves a child button there. The child forwards its mouse messages to this window, so a
 * press on it still reaches the trackbar. Create must come first, and nothing is painted until
 * both the channel bitmaps and the thumb are set.
 */
#include "skin_slider.h"

#include <commctrl.h>

#include <cstdio>
#include <initializer_list>

namespace {

constexpr int kThumbId = 1;
constexpr UINT kTipDelayMs = 100;

} // namespace

CSkinSlider::~CSkinSlider()
{
    if (toolTip_)
        DestroyWindow(toolTip_);
}

bool CSkinSlider::Create(DWORD style, const RECT& place, HWND parent, int id)
{
    return CreateChild(module_, TRACKBAR_CLASSW, L"", style, place, parent, id);
}

void CSkinSlider::SetChannelBitmaps(int restBitmapId, int fillBitmapId)
{
    restStrip_ = std::make_unique<CBitmapStrip>(module_, restBitmapId, 0, 0);
    fillStrip_ = std::make_unique<CBitmapStrip>(module_, fillBitmapId, 0, 0);
    // The rest bitmap does not affect the size, so it should match the fill bitmap.
    SetWindowPos(Window(), nullptr, 0, 0, fillStrip_->Width(), fillStrip_->Height(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CSkinSlider::SetThumbBitmap(int bitmapId, int cellWidth, int cellHeight)
{
    // A second call changes nothing, so the thumb's bitmap cannot be swapped later.
    if (thumb_.Window() || bitmapId == 0)
        return;
    if (!thumb_.Create(WS_VISIBLE, Window(), kThumbId))
        return;
    thumb_.LoadStrip(bitmapId, cellWidth, cellHeight);
    thumb_.SetForwardMouse(true);
    toolTip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Window(), nullptr, module_, nullptr);
    // The thumb is a window of its own and covers part of the trackbar, so each needs its own tool
    // entry. TTF_SUBCLASS lets the tooltip watch their mouse messages without relaying.
    for (HWND tool : {Window(), thumb_.Window()}) {
        TOOLINFOW info{};
        info.cbSize = sizeof info;
        info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        info.hwnd = Window();
        info.uId = reinterpret_cast<UINT_PTR>(tool);
        info.lpszText = const_cast<wchar_t*>(L"");
        SendMessageW(toolTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    }
    // The automatic setting derives the other times from this one: a tip appears after 100 ms and
    // stays for ten times that, one second.
    SendMessageW(toolTip_, TTM_SETDELAYTIME, TTDT_AUTOMATIC, kTipDelayMs);
    UpdateTipText();
}

void CSkinSlider::SetCursor(HCURSOR cursor)
{
    cursor_ = cursor;
    // The thumb receives its own WM_SETCURSOR, so it needs the cursor as well.
    thumb_.SetCursor(cursor);
}

void CSkinSlider::UpdateTipText()
{
    if (!toolTip_)
        return;
    wchar_t text[16];
    // The raw position is printed, so it is a true percentage only for a range of 0 to 100.
    // Sixteen characters hold even the longest int with its sign.
    std::swprintf(text, 16, L"%d%%", int(SendMessageW(Window(), TBM_GETPOS, 0, 0)));
    for (HWND tool : {Window(), thumb_.Window()}) {
        TOOLINFOW info{};
        info.cbSize = sizeof info;
        info.hwnd = Window();
        // The owner and tool handles must equal those given when the tool was added, or the
        // tooltip will not find it.
        info.uId = reinterpret_cast<UINT_PTR>(tool);
        info.lpszText = text;
        SendMessageW(toolTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
    }
}

void CSkinSlider::PaintChannel(HDC dc, bool final)
{
    if (!thumb_.Window() || !fillStrip_ || !restStrip_)
        return;
    RECT client, size, track;
    GetClientRect(Window(), &client);
    GetClientRect(thumb_.Window(), &size);
    SendMessageW(Window(), TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&track));
    const int w = size.right, h = size.bottom;
    const bool vertical = (GetWindowLongW(Window(), GWL_STYLE) & TBS_VERT) != 0;
    RECT thumb;
    if (vertical) {
        thumb.left = thumbOffset_;
        thumb.top = track.top + (h - (track.bottom - track.top)) / 2;
    } else {
        thumb.top = thumbOffset_;
        thumb.left = track.left + (w - (track.right - track.left)) / 2;
    }
    thumb.right = thumb.left + w;
    thumb.bottom = thumb.top + h;
    // Along the slider's axis: the fill up to the thumb, the rest after it.
    const int nearEdge = vertical ? thumb.top : thumb.left, farEdge = vertical ? thumb.bottom : thumb.right;
    const int length = vertical ? client.bottom : client.right, across = vertical ? client.right : client.bottom;
    // Source and destination offsets are equal, so the channel's pattern stays fixed while the
    // thumb slides over it.
    auto span = [&](const CBitmapStrip& strip, int from, int to) {
        if (to <= from) // a width or height of 0 would draw the whole bitmap
            return;
        if (vertical)
            strip.Draw(dc, 0, from, across, to - from, 0, from);
        else
            strip.Draw(dc, from, 0, to - from, across, from, 0);
    };
    // With the thumb from 38 to 44 on a length of 100, a final paint fills 0 to 44 and rests from
    // 44 to 100. Otherwise the fill stops at 38 and the pixels under the thumb are left alone.
    span(*fillStrip_, 0, final ? farEdge : nearEdge);
    span(*restStrip_, farEdge, length);
    if (final)
        MoveWindow(thumb_.Window(), thumb.left, thumb.top, w, h, TRUE);
}

LRESULT CSkinSlider::Message(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(Window(), &paint);
        // Default is not called, as the trackbar would then draw its own channel and thumb.
        PaintChannel(dc, true);
        EndPaint(Window(), &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        // Reports the background as erased, which avoids a flash before the channel is painted
        // over it.
        return TRUE;
    case WM_LBUTTONUP: {
        Repaint();
        UpdateTipText();
        return Default(message, wParam, lParam);
    }
    case WM_MOUSEMOVE: {
        // Draws at once, outside WM_PAINT; the thumb window moves only with the next full paint.
        HDC dc = GetDC(Window());
        PaintChannel(dc, false);
        ReleaseDC(Window(), dc);
        UpdateTipText();
        return Default(message, wParam, lParam);
    }
    case WM_MOUSEWHEEL:
        return 0;
    case WM_SETCURSOR:
        if (!cursor_)
            break;
        ::SetCursor(cursor_);
        return TRUE;
    default:
        break;
    }
    return Default(message, wParam, lParam);
}
