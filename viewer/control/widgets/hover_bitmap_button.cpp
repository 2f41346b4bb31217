/*
 * Draws a push button, check box or radio button from bitmaps on top of a standard owner-drawn
 * button. Message is the centre: mouse and key input update hover_, held_ and checked_ and ask for
 * a repaint, and the draw request reflected by the parent goes to DrawItem, which picks an image
 * from those states. Clicks change the check state by sending BM_SETCHECK, so they take the same
 * path as a program setting it. A mask bitmap, if given, shapes both the window region and the
 * drawing.
 */
#include "hover_bitmap_button.h"

#include <commctrl.h>
#include <olectl.h>

#include <algorithm>
#include <vector>

CHoverBitmapButton::CHoverBitmapButton(HINSTANCE module) : module_(module), textColor_(GetSysColor(COLOR_BTNTEXT)) {}

CHoverBitmapButton::~CHoverBitmapButton()
{
    if (toolTip_)
        DestroyWindow(toolTip_);
    DeleteBitmaps();
}

// The button type is taken out of the style and kept in kind_, because BS_OWNERDRAW occupies the
// same bits. The check state therefore lives in checked_ and not in the standard button.
bool CHoverBitmapButton::Create(const wchar_t* text, DWORD style, const RECT& place, HWND parent, int id)
{
    const DWORD type = style & BS_TYPEMASK;
    kind_ = type == BS_AUTOCHECKBOX ? kCheckBox : type == BS_AUTORADIOBUTTON ? kRadioButton : kPushButton;
    return CreateChild(module_, L"BUTTON", text, (style & ~BS_TYPEMASK) | BS_OWNERDRAW, place, parent, id);
}

void CHoverBitmapButton::DeleteBitmaps()
{
    // The disabled image may be the normal one.
    const HBITMAP normal = images_[kNormal];
    for (HBITMAP& image : images_) {
        // A shared handle is deleted once, at the kNormal slot. The local copy is needed because
        // that slot may already be null when the disabled image is reached.
        if (image && (image != normal || &image == &images_[kNormal]))
            DeleteObject(image);
        image = nullptr;
    }
}

// Replaces all images; an id of 0 leaves its slot null, except that the disabled image falls back
// to the normal one. Draw modes above 1 mean tiled and negative ones natural size, while 0 and 1
// are kept as given. The window must exist before a mask is set, as its region and size are
// changed here.
void CHoverBitmapButton::SetBitmaps(int normal, int pressed, int hover, int disabled, int focus, int mask, int drawMode,
                                    int drawEdge, int inset)
{
    DeleteBitmaps();
    auto load = [&](int id) { return id ? LoadBitmapW(module_, MAKEINTRESOURCEW(id)) : nullptr; };
    images_[kNormal] = load(normal);
    images_[kPressed] = load(pressed);
    images_[kHover] = load(hover);
    images_[kDisabled] = disabled ? load(disabled) : images_[kNormal];
    images_[kFocus] = load(focus);
    images_[kMask] = load(mask);
    drawMode_ = drawMode > 1 ? kTiled : drawMode < 0 ? kNaturalSize : drawMode;
    drawEdge_ = drawEdge != 0;
    inset_ = inset < 0 ? 0 : inset;
    if (!images_[kMask])
        return;
    if (HRGN region = RegionFromMask(images_[kMask]))
        SetWindowRgn(Window(), region, TRUE); // the window owns it now
    BITMAP size{};
    if (drawMode_ == kNaturalSize && GetObjectW(images_[kMask], sizeof size, &size))
        SetWindowPos(Window(), nullptr, 0, 0, size.bmWidth, size.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CHoverBitmapButton::SetToolTipText(const wchar_t* text)
{
    TOOLINFOW info{};
    info.cbSize = sizeof info;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = GetParent(Window());
    info.uId = reinterpret_cast<UINT_PTR>(Window());
    info.lpszText = const_cast<wchar_t*>(text);
    // The first call creates the tooltip and registers the button with it; later calls find it by
    // the same hwnd and uId and replace the text.
    if (toolTip_) {
        SendMessageW(toolTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
        return;
    }
    toolTip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Window(), nullptr, module_, nullptr);
    SendMessageW(toolTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    SendMessageW(toolTip_, TTM_ACTIVATE, TRUE, 0);
}

bool CHoverBitmapButton::CursorOver() const
{
    POINT p;
    GetCursorPos(&p);
    // WindowFromPoint respects the window region, so points cut away by the mask do not count as
    // over the button, nor do points covered by another window.
    return WindowFromPoint(p) == Window();
}

// A push button stays unchecked whatever is asked. Checking a radio button posts kUncheck to the
// others in its dialog group; the group search wraps round, so the loop ends on coming back to
// this button.
void CHoverBitmapButton::SetChecked(bool checked)
{
    checked_ = kind_ != kPushButton && checked;
    if (kind_ == kRadioButton && checked_) {
        HWND parent = GetParent(Window());
        for (HWND other = GetNextDlgGroupItem(parent, Window(), FALSE); other && other != Window();
             other = GetNextDlgGroupItem(parent, other, FALSE))
            PostMessageW(other, kUncheck, 0, 0);
    }
    Repaint();
}

// A check box toggles, whereas a radio button can only be switched on, so clicking a checked one
// leaves it checked.
void CHoverBitmapButton::ClickedOver()
{
    if (kind_ == kCheckBox)
        SendMessageW(Window(), BM_SETCHECK, checked_ ? BST_UNCHECKED : BST_CHECKED, 0);
    else if (kind_ == kRadioButton)
        SendMessageW(Window(), BM_SETCHECK, BST_CHECKED, 0);
}

LRESULT CHoverBitmapButton::Message(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case OCM_DRAWITEM:
        DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_ERASEBKGND:
        // Reports the background as erased without touching it, which avoids a flash before
        // DrawItem paints.
        return TRUE;
    case WM_LBUTTONDOWN:
    // A double click is passed on as a plain press, so the second of two quick clicks also pushes
    // the button.
    case WM_LBUTTONDBLCLK:
        if (hover_) {
            TRACKMOUSEEVENT cancel{sizeof cancel, TME_LEAVE | TME_CANCEL, Window(), 0};
            TrackMouseEvent(&cancel);
            hover_ = false;
        }
        Default(WM_LBUTTONDOWN, wParam, lParam);
        held_ = true;
        return 0;
    case WM_MOUSEMOVE:
        // While the button is held, its pushed look follows the cursor. The state is sent only
        // when it differs, which avoids a repaint on every move.
        if (held_ && GetCapture() == Window()) {
            const bool over = CursorOver();
            const bool pushed = (SendMessageW(Window(), BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
            if (over != pushed) {
                SendMessageW(Window(), BM_SETSTATE, over, 0);
                Repaint();
            }
        } else if (!hover_) {
            // Leave tracking fires once, so it is requested again on the first move after
            // WM_MOUSELEAVE or a press has cleared hover_.
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, Window(), 0};
            TrackMouseEvent(&track);
            hover_ = true;
            Repaint();
        }
        break;
    case WM_MOUSELEAVE:
        hover_ = false;
        Repaint();
        return 0;
    case WM_LBUTTONUP:
        // Runs before the default handling, which notifies the parent of the click, so the parent
        // already reads the new check state.
        if (CursorOver())
            ClickedOver();
        held_ = false;
        break;
    case WM_KEYDOWN:
        if (wParam == VK_SPACE)
            ClickedOver();
        break;
    case WM_KILLFOCUS:
        // Losing the focus during a press gives up the capture, so the button does not stay held.
        if (GetCapture() == Window()) {
            ReleaseCapture();
            held_ = false;
        }
        break;
    case BM_SETCHECK:
        SetChecked(wParam != 0);
        return 0;
    case BM_GETCHECK:
        return checked_ ? BST_CHECKED : BST_UNCHECKED;
    case kUncheck:
        // Clears the flag directly and sends nothing to the group, so radio buttons do not answer
        // one another.
        if (checked_) {
            checked_ = false;
            Repaint();
        }
        return 0;
    default:
        break;
    }
    return Default(message, wParam, lParam);
}

// Paints one image into the rectangle, or the button face colour when there is none. Tiling is
// tested first, so a mask has no effect on the drawing in that mode.
void CHoverBitmapButton::DrawImage(HDC dc, HBITMAP image, const RECT& to) const
{
    const int width = to.right - to.left, height = to.bottom - to.top;
    if (!image) {
        FillRect(dc, &to, GetSysColorBrush(COLOR_BTNFACE));
        return;
    }
    BITMAP size{};
    GetObjectW(image, sizeof size, &size);
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ before = SelectObject(source, image);
    const int stretchMode = SetStretchBltMode(dc, COLORONCOLOR);
    if (drawMode_ == kTiled) {
        // Tiles are cut at the right and bottom edges: in a width of 50, tiles 20 wide start at 0,
        // 20 and 40, and the last shows 10.
        for (int y = to.top; y < to.bottom; y += size.bmHeight)
            for (int x = to.left; x < to.right; x += size.bmWidth)
                BitBlt(dc, x, y, std::min<int>(size.bmWidth, to.right - x), std::min<int>(size.bmHeight, to.bottom - y),
                       source, 0, 0, SRCCOPY);
    } else if (images_[kMask]) {
        // Composed off screen over the current background: the mask's black
        // shows the bitmap, its white the background.
        HDC work = CreateCompatibleDC(dc);
        HBITMAP canvas = CreateCompatibleBitmap(dc, width, height);
        HGDIOBJ workBefore = SelectObject(work, canvas);
        BitBlt(work, 0, 0, width, height, dc, to.left, to.top, SRCCOPY);
        HDC mask = CreateCompatibleDC(dc);
        HGDIOBJ maskBefore = SelectObject(mask, images_[kMask]);
        const int w = drawMode_ == kStretched ? width : size.bmWidth;
        const int h = drawMode_ == kStretched ? height : size.bmHeight;
        SetStretchBltMode(work, COLORONCOLOR);
        // XOR, AND, XOR picks a source by mask colour. With background F0 and bitmap 3C, the first
        // step gives CC. Black mask bits turn that to 00, and the last step leaves 3C, the bitmap;
        // white bits keep CC, and the last step gives back F0, the background.
        StretchBlt(work, 0, 0, w, h, source, 0, 0, size.bmWidth, size.bmHeight, SRCINVERT);
        StretchBlt(work, 0, 0, w, h, mask, 0, 0, size.bmWidth, size.bmHeight, SRCAND);
        StretchBlt(work, 0, 0, w, h, source, 0, 0, size.bmWidth, size.bmHeight, SRCINVERT);
        BitBlt(dc, to.left, to.top, width, height, work, 0, 0, SRCCOPY);
        SelectObject(mask, maskBefore);
        DeleteDC(mask);
        SelectObject(work, workBefore);
        DeleteObject(canvas);
        DeleteDC(work);
    } else if (drawMode_ == kStretched) {
        StretchBlt(dc, to.left, to.top, width, height, source, 0, 0, size.bmWidth, size.bmHeight, SRCCOPY);
    } else {
        BitBlt(dc, to.left, to.top, size.bmWidth, size.bmHeight, source, 0, 0, SRCCOPY);
    }
    SetStretchBltMode(dc, stretchMode);
    SelectObject(source, before);
    DeleteDC(source);
}

void CHoverBitmapButton::DrawLabel(HDC dc, const wchar_t* text, RECT at, COLORREF colour) const
{
    SetTextColor(dc, colour);
    DrawTextW(dc, text, -1, &at, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void CHoverBitmapButton::DrawItem(const DRAWITEMSTRUCT& item)
{
    // The standard button judges by its rectangle, this class by the visible window. If they
    // disagree, the state is corrected and this drawing abandoned; the repaint that follows finds
    // them equal.
    if (held_ && GetCapture() == Window()) {
        const bool over = CursorOver();
        const bool pushed = (item.itemState & ODS_SELECTED) != 0;
        if (over != pushed) {
            SendMessageW(Window(), BM_SETSTATE, over, 0); // repaints
            return;
        }
    }
    HDC dc = item.hDC;
    RECT face = item.rcItem;
    wchar_t text[256] = {};
    GetWindowTextW(Window(), text, 256);
    RECT label = face;
    label.left += inset_ + 2;
    label.right -= inset_ + 2;
    SetBkMode(dc, TRANSPARENT);
    if (item.itemState & ODS_DISABLED) {
        DrawImage(dc, images_[kDisabled], face);
        if (drawEdge_)
            DrawEdge(dc, &face, EDGE_RAISED, BF_RECT);
        // Drawn twice for an engraved look: light first, then grey one pixel up and to the left.
        DrawLabel(dc, text, label, GetSysColor(COLOR_BTNHIGHLIGHT));
        OffsetRect(&label, -1, -1);
        DrawLabel(dc, text, label, GetSysColor(COLOR_GRAYTEXT));
        return;
    }
    UINT edge = EDGE_RAISED;
    // A checked button looks pressed even when released, with its label moved by one pixel and its
    // edge sunken.
    if ((item.itemState & ODS_SELECTED) || checked_) {
        DrawImage(dc, images_[kPressed], face);
        OffsetRect(&label, 1, 1);
        edge = EDGE_SUNKEN;
    } else {
        // Hover comes before focus, and a state without its own image falls through to the next.
        HBITMAP image = hover_ && images_[kHover]             ? images_[kHover]
            : (item.itemState & ODS_FOCUS) && images_[kFocus] ? images_[kFocus]
                                                              : images_[kNormal];
        DrawImage(dc, image, face);
    }
    if (drawEdge_)
        DrawEdge(dc, &face, edge, BF_RECT);
    // Without an inset no focus rectangle is drawn.
    if ((item.itemState & ODS_FOCUS) && inset_ > 0) {
        RECT focus = face;
        InflateRect(&focus, -inset_, -inset_);
        DrawFocusRect(dc, &focus);
    }
    DrawLabel(dc, text, label, textColor_);
}

// Builds a region of all mask pixels that are not pure white, or returns null when the bitmap
// cannot be read in full. The caller owns the result. An entirely white mask gives an empty
// region.
HRGN RegionFromMask(HBITMAP mask)
{
    BITMAP size{};
    if (!GetObjectW(mask, sizeof size, &size))
        return nullptr;
    const int width = size.bmWidth, height = size.bmHeight;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<DWORD> pixels(size_t(width) * size_t(height));
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, mask, 0, UINT(height), pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (rows != height)
        return nullptr;
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    for (int y = 0; y < height; ++y) {
        const DWORD* row = &pixels[size_t(y) * size_t(width)];
        for (int x = 0; x < width;) {
            // The top byte of a 32-bit pixel carries no colour, so it is left out of the
            // comparison.
            if ((row[x] & 0xFFFFFF) == 0xFFFFFF) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && (row[x] & 0xFFFFFF) != 0xFFFFFF)
                ++x;
            // Each run becomes a rectangle one row high. Right and bottom edges are exclusive, so
            // pixels 2 to 4 of row 7 give (2, 7, 5, 8).
            HRGN run = CreateRectRgn(start, y, x, y + 1);
            CombineRgn(region, region, run, RGN_OR);
            DeleteObject(run);
        }
    }
    return region;
}
