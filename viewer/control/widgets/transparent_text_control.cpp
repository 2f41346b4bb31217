/*
 * Handles the colour notifications a parent reflects: the control's font and a transparent
 * background mode are set in the DC, and a white brush is returned for the background. Other
 * messages go to Default. Create comes before SetFont, which sends the font to the window.
 */
#include "transparent_text_control.h"

#include <commctrl.h>
#include <olectl.h>

namespace {

// BS_LEFT for the button, TBS_TOOLTIPS for the trackbar, SS_NOTIFY for the
// static: set once, when the control first asks for its colours.
constexpr LONG kStyleBit = 0x0100;

} // namespace

CTransparentTextControl::~CTransparentTextControl()
{
    if (font_)
        DeleteObject(font_);
}

bool CTransparentTextControl::Create(const wchar_t* text, DWORD style, const RECT& place, HWND parent, int id)
{
    return CreateChild(module_, class_, text, style, place, parent, id);
}

void CTransparentTextControl::SetFont(HFONT font)
{
    // The description is read first, so when that fails the present font stays in use.
    LOGFONTW description{};
    if (!GetObjectW(font, sizeof description, &description))
        return;
    if (font_)
        DeleteObject(font_);
    font_ = CreateFontIndirectW(&description);
    SendMessageW(Window(), WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
}

LRESULT CTransparentTextControl::Message(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != OCM_CTLCOLORBTN && message != OCM_CTLCOLORSTATIC)
        return Default(message, wParam, lParam);
    if (!styled_) {
        styled_ = true;
        const LONG style = GetWindowLongW(Window(), GWL_STYLE);
        if (!(style & kStyleBit))
            SetWindowLongW(Window(), GWL_STYLE, style | kStyleBit);
    }
    HDC dc = reinterpret_cast<HDC>(wParam);
    if (font_)
        SelectObject(dc, font_);
    SetBkMode(dc, TRANSPARENT);
    // Being non-zero, the brush also tells ReflectToChild that the message was handled; a stock
    // object needs no deleting.
    return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
}

CSliderCtrlEx::CSliderCtrlEx(HINSTANCE module) : CTransparentTextControl(module, TRACKBAR_CLASSW) {}
