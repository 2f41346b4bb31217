/*
 * A button that shows one cell of a bitmap strip, chosen by state_. Mouse messages update state_
 * and checked_ and ask for a repaint, and the cell is drawn while the background is erased. Clicks
 * reach the parent as WM_COMMAND, on press or release, and mouse messages can be forwarded to it
 * as well. Create must precede LoadStrip, which gives the window its size.
 */
#include "strip_button.h"

#include <windowsx.h>

namespace {

constexpr wchar_t kClass[] = L"NuvraStripButton";

bool RegisterClassOnce(HINSTANCE module)
{
    WNDCLASSW c{};
    // Later buttons find the class already registered; registering it twice would fail.
    if (GetClassInfoW(module, kClass, &c))
        return true;
    c.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    c.lpfnWndProc = DefWindowProcW;
    c.hInstance = module;
    c.hCursor = LoadCursor(nullptr, IDC_ARROW);
    c.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    c.lpszClassName = kClass;
    return RegisterClassW(&c) != 0;
}

} // namespace

bool CStripButton::Create(DWORD style, HWND parent, int id)
{
    return RegisterClassOnce(module_) && CreateChild(module_, kClass, L"", style, RECT{}, parent, id);
}

void CStripButton::LoadStrip(int bitmapId, int cellWidth, int cellHeight)
{
    strip_ = std::make_unique<CBitmapStrip>(module_, bitmapId, cellWidth, cellHeight);
    // Without SWP_NOMOVE this also puts the button at the parent's top left corner.
    SetWindowPos(Window(), nullptr, 0, 0, strip_->CellWidth(), strip_->CellHeight(), SWP_NOZORDER | SWP_NOACTIVATE);
}

void CStripButton::Forward(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!forwardMouse_)
        return;
    // The parent expects its own client coordinates: (3, 5) in a button placed at (40, 2) becomes
    // (43, 7). The signed macros keep negative positions intact.
    POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    HWND parent = GetParent(Window());
    MapWindowPoints(Window(), parent, &p, 1);
    SendMessageW(parent, message, wParam, MAKELPARAM(p.x, p.y));
}

void CStripButton::Command()
{
    SendMessageW(GetParent(Window()), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(Window()), BN_CLICKED),
                 reinterpret_cast<LPARAM>(Window()));
}

LRESULT CStripButton::Message(UINT message, WPARAM wParam, LPARAM lParam)
{
    const int count = CellCount();
    switch (message) {
    case WM_ERASEBKGND:
        if (strip_)
            strip_->DrawCell(reinterpret_cast<HDC>(wParam), state_);
        return TRUE;
    case WM_SETCURSOR:
        if (!cursor_)
            break;
        ::SetCursor(cursor_);
        return TRUE;
    case WM_MOUSEMOVE:
        if (!tracking_) {
            // The 1 ms hover time makes the highlight almost immediate. tracking_ stops each move
            // from restarting the request, and WM_MOUSELEAVE clears it so the next entry asks
            // again.
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE | TME_HOVER, Window(), 1};
            tracking_ = TrackMouseEvent(&track) != FALSE;
        }
        Forward(message, wParam, lParam);
        return 0;
    case WM_MOUSEHOVER:
        state_ = checked_ ? 2 : count > 1 ? 1 : 0;
        Repaint();
        return 0;
    case WM_MOUSELEAVE:
        state_ = count > 1 && checked_ ? 2 : 0;
        tracking_ = false;
        Repaint();
        return 0;
    case WM_LBUTTONDOWN:
        // Tests checked_ before the toggle: with three cells, a press that checks the button shows
        // cell 2 and one that unchecks it shows cell 0.
        state_ = count >= 3 && !checked_ ? 2 : 0;
        if (toggle_)
            checked_ = !checked_;
        Repaint();
        // Sent after the toggle and before the forwarded press, so the parent handles the command
        // first.
        if (commandOnDown_)
            Command();
        Forward(message, wParam, lParam);
        return 0;
    case WM_LBUTTONUP:
        // A checked button keeps its pressed cell after release; others return to the hover cell
        // if there is one.
        if (!checked_) {
            state_ = count > 1 ? 1 : 0;
            Repaint();
        }
        if (!commandOnDown_)
            Command();
        Forward(message, wParam, lParam);
        return 0;
    default:
        break;
    }
    return Default(message, wParam, lParam);
}
