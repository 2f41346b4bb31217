// The skinned widgets on real windows (under wine in the cross build): a
// parent window that reflects its children's drawing and colour
// notifications, the skin bitmaps as resources.
#include "bitmap_strip.h"
#include "hover_bitmap_button.h"
#include "skin_bitmaps.h"
#include "skin_slider.h"
#include "transparent_text_control.h"

#include <commctrl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

HINSTANCE Module() { return GetModuleHandleW(nullptr); }

// Control ids from the BN_CLICKED notifications the parent received, in order of arrival. The
// tests share it, so SetUp empties it.
std::vector<int> g_clicked;

LRESULT CALLBACK ParentProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // A reflected notification ends here; DefWindowProcW would answer a colour request with a
    // brush of its own instead of the child's.
    if (ReflectToChild(message, wParam, lParam, result))
        return result;
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED)
        g_clicked.push_back(LOWORD(wParam));
    return DefWindowProcW(window, message, wParam, lParam);
}

// A 24-bit memory DC of the given size filled with one colour.
struct Canvas {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ before;
    Canvas(int width, int height, COLORREF fill)
    {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        // The bitmap is made to match the screen, not the new memory DC, which starts out with a
        // monochrome bitmap and would give another one.
        bitmap = CreateCompatibleBitmap(screen, width, height);
        ReleaseDC(nullptr, screen);
        before = SelectObject(dc, bitmap);
        RECT all{0, 0, width, height};
        HBRUSH brush = CreateSolidBrush(fill);
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    }
    ~Canvas()
    {
        // A bitmap cannot be deleted while it is selected into a DC, so the original one goes back
        // first.
        SelectObject(dc, before);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
};

class Widgets : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registers the trackbar class, without which the slider's window could not be created.
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        WNDCLASSW c{};
        c.lpfnWndProc = ParentProcedure;
        c.hInstance = Module();
        c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        c.lpszClassName = L"NuvraWidgetsTestParent";
        // The class stays registered between tests. When a later test registers it again the call
        // fails, and CreateWindowExW uses the first registration.
        RegisterClassW(&c);
        parent = CreateWindowExW(0, c.lpszClassName, L"widgets", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300,
                                 nullptr, nullptr, Module(), nullptr);
        // A fatal failure in SetUp keeps the test body from running without a parent.
        ASSERT_NE(parent, nullptr);
        g_clicked.clear();
    }
    // The widgets are locals of the test bodies, so their destructors have run before the parent
    // is destroyed.
    void TearDown() override { DestroyWindow(parent); }

    HWND parent = nullptr;
};

// None of the skin colours expected below equals this one, so a pixel that is still magenta was
// not drawn on.
constexpr COLORREF kMagenta = RGB(255, 0, 255);

TEST_F(Widgets, BitmapStripCutsCellsAndDrawsThem)
{
    CBitmapStrip thumb(Module(), IDB_SLIDER_THUMB, SKIN_THUMB_CELL_WIDTH, SKIN_THUMB_CELL_HEIGHT);
    EXPECT_EQ(thumb.CellCount(), 3);
    EXPECT_FALSE(thumb.IsVertical());
    RECT cell{};
    // Cells are counted from 0 and are 6 by 12 pixels here, so cell 2 spans x from 12 to 18, with
    // the right edge exclusive.
    ASSERT_TRUE(thumb.GetCellRect(2, cell));
    EXPECT_EQ(cell.left, 12);
    EXPECT_EQ(cell.right, 18);
    EXPECT_EQ(cell.bottom, 12);
    const POINT offset{5, 7};
    // The offset is added to the cell's place in the strip: 6 + 5 gives 11 across, and 0 + 7 gives
    // 7 down.
    ASSERT_TRUE(thumb.GetCellRect(1, cell, false, &offset));
    EXPECT_EQ(cell.left, 11);
    EXPECT_EQ(cell.top, 7);
    ASSERT_TRUE(thumb.GetCellRect(1, cell, true, &offset));
    EXPECT_EQ(cell.left, 6);
    EXPECT_FALSE(thumb.GetCellRect(3, cell));

    // Cell 2 (pressed) lands at the offset point, nothing beyond one cell.
    Canvas canvas(40, 30, kMagenta);
    ASSERT_TRUE(thumb.DrawCell(canvas.dc, 2, false, &offset));
    // Drawn at (5, 7), the cell covers x from 5 to 10. The point (8, 13) is near its middle, while
    // (12, 13) lies past its right edge and must keep the fill.
    EXPECT_EQ(GetPixel(canvas.dc, offset.x + 3, offset.y + 6), RGB(110, 160, 235));
    EXPECT_EQ(GetPixel(canvas.dc, offset.x + 7, offset.y + 6), kMagenta);
    EXPECT_FALSE(thumb.DrawCell(canvas.dc, 3));

    // A cell size of 0 by 0 takes the whole bitmap as a single cell.
    CBitmapStrip whole(Module(), IDB_SLIDER_REST, 0, 0);
    EXPECT_EQ(whole.CellCount(), 1);
    EXPECT_EQ(whole.Width(), SKIN_CHANNEL_WIDTH);
    EXPECT_EQ(whole.Height(), SKIN_CHANNEL_HEIGHT);

    // A strip whose bitmap cannot be loaded can still be constructed; it has no cells, and its
    // drawing calls return false.
    CBitmapStrip missing(Module(), 999, 6, 12);
    EXPECT_EQ(missing.CellCount(), 0);
    EXPECT_FALSE(missing.Draw(canvas.dc, 0, 0));
    EXPECT_FALSE(missing.DrawCell(canvas.dc, 0));
}

// Asks the tooltip for the text of one tool, which is identified by its owner window together with
// its own window handle. The buffer starts zeroed, so the result is empty if the tooltip writes
// nothing.
std::wstring TipText(HWND toolTip, HWND owner, HWND tool)
{
    wchar_t text[80] = {};
    TOOLINFOW info{};
    info.cbSize = sizeof info;
    info.hwnd = owner;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = text;
    SendMessageW(toolTip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&info));
    return text;
}

TEST_F(Widgets, SkinSliderFollowsItsThumbShowsThePercentAndIgnoresTheWheel)
{
    CSkinSlider slider(Module());
    ASSERT_TRUE(slider.Create(WS_VISIBLE | TBS_HORZ | TBS_NOTICKS, {20, 20, 120, 40}, parent, 204));
    SendMessageW(slider.Window(), TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    slider.SetChannelBitmaps(IDB_SLIDER_REST, IDB_SLIDER_FILL);
    slider.SetThumbBitmap(IDB_SLIDER_THUMB, SKIN_THUMB_CELL_WIDTH, SKIN_THUMB_CELL_HEIGHT);
    slider.SetThumbOffset(3);
    RECT r;
    // The slider was created 100 by 20, but the size of the channel bitmap is what it must have by
    // now.
    GetWindowRect(slider.Window(), &r);
    EXPECT_EQ(r.right - r.left, SKIN_CHANNEL_WIDTH);
    EXPECT_EQ(r.bottom - r.top, SKIN_CHANNEL_HEIGHT);
    ASSERT_NE(slider.Thumb(), nullptr);
    GetClientRect(slider.Thumb(), &r);
    EXPECT_EQ(r.right, SKIN_THUMB_CELL_WIDTH);
    EXPECT_EQ(r.bottom, SKIN_THUMB_CELL_HEIGHT);

    // Dragging the thumb to the middle drags the slider there; the thumb
    // window follows when the slider paints.
    UpdateWindow(slider.Window());
    // The press goes to the thumb's window, in the thumb's own coordinates, to check that it is
    // passed on and starts a drag in the slider.
    SendMessageW(slider.Thumb(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(SKIN_THUMB_CELL_WIDTH / 2, 6));
    RECT channel{};
    SendMessageW(slider.Window(), TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
    const int middle = (channel.left + channel.right) / 2;
    // The rest of the drag is sent to the slider itself, so these points are in its client
    // coordinates, as the channel rectangle is.
    SendMessageW(slider.Window(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(middle, 7));
    SendMessageW(slider.Window(), WM_LBUTTONUP, 0, MAKELPARAM(middle, 7));
    const int position = int(SendMessageW(slider.Window(), TBM_GETPOS, 0, 0));
    // The thumb moves by whole pixels, so the middle need not be exactly 50 in the range 0 to 100.
    // The tip is therefore compared with the position read back: 49 would expect "49%".
    EXPECT_NEAR(position, 50, 3);
    const std::wstring expected = std::to_wstring(position) + L"%";
    EXPECT_EQ(TipText(slider.ToolTip(), slider.Window(), slider.Thumb()), expected);
    // Thumb and slider are separate tools of the same tooltip, both owned by the slider, and must
    // show the same text.
    EXPECT_EQ(TipText(slider.ToolTip(), slider.Window(), slider.Window()), expected);
    UpdateWindow(slider.Window());
    GetWindowRect(slider.Thumb(), &r);
    // GetWindowRect answers in screen coordinates; the rectangle's two corners are converted
    // together to compare them with the channel's middle.
    MapWindowPoints(nullptr, slider.Window(), reinterpret_cast<POINT*>(&r), 2);
    EXPECT_NEAR((r.left + r.right) / 2, middle, 4);
    // The top edge comes from SetThumbOffset(3) above.
    EXPECT_EQ(r.top, 3);
    // The groove: the fill bitmap before the thumb, the rest bitmap after it.
    HDC dc = GetDC(slider.Window());
    EXPECT_EQ(GetPixel(dc, r.left - 10, SKIN_CHANNEL_HEIGHT / 2), RGB(40, 110, 220));
    EXPECT_EQ(GetPixel(dc, r.right + 10, SKIN_CHANNEL_HEIGHT / 2), RGB(150, 152, 160));
    ReleaseDC(slider.Window(), dc);

    SendMessageW(slider.Window(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA * 3), 0);
    // The wheel distance travels in the high word: three notches back are -360, stored as 65176
    // and read again as a signed value.
    SendMessageW(slider.Window(), WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-WHEEL_DELTA * 3)), 0);
    EXPECT_EQ(SendMessageW(slider.Window(), TBM_GETPOS, 0, 0), position);
}

// The button's face as drawn into a canvas by its reflected WM_DRAWITEM.
COLORREF FaceColour(HWND button, UINT state, POINT at)
{
    RECT r;
    GetClientRect(button, &r);
    Canvas canvas(r.right, r.bottom, kMagenta);
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.hwndItem = button;
    item.itemState = state;
    item.hDC = canvas.dc;
    item.rcItem = r;
    // Sent to the parent, as an owner-drawn button's own request would be, so the reflection is
    // tested too. SendMessageW returns after the drawing, and the pixel can be read at once.
    SendMessageW(GetParent(button), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&item));
    return GetPixel(canvas.dc, at.x, at.y);
}

// Takes both points in screen coordinates. The real cursor is moved before each message, so that
// code asking for the cursor position finds it in agreement with the click; the press itself is
// sent at client point (5, 5).
void Click(HWND button, POINT cursorAt, POINT releasedAt)
{
    SetCursorPos(cursorAt.x, cursorAt.y);
    SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    POINT up = releasedAt;
    ScreenToClient(button, &up);
    SetCursorPos(releasedAt.x, releasedAt.y);
    SendMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(up.x, up.y));
}

void PumpPosted()
{
    MSG m;
    // The limit of 100 keeps the loop from running forever if a window keeps producing messages,
    // as one does whose paint request is never satisfied.
    for (int i = 0; i < 100 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i)
        DispatchMessageW(&m);
}

TEST_F(Widgets, CheckBoxButtonTakesItsMaskShapeTogglesAndDrawsItsState)
{
    CHoverBitmapButton mic(Module());
    ASSERT_TRUE(mic.Create(L"", WS_VISIBLE | BS_AUTOCHECKBOX, {10, 10, 60, 50}, parent, 222));
    mic.SetBitmaps(IDB_MIC_NORMAL, IDB_MIC_PRESSED, IDB_MIC_HOVER, IDB_MIC_DISABLED, 0, IDB_MIC_MASK, 0, 0, 0);
    mic.SetToolTipText(L"MIC");
    // This tool is owned by the parent, unlike the slider's tools, which the slider owns.
    EXPECT_EQ(TipText(mic.ToolTip(), parent, mic.Window()), L"MIC");
    RECT r;
    GetWindowRect(mic.Window(), &r);
    EXPECT_EQ(r.right - r.left, SKIN_BUTTON_WIDTH);
    EXPECT_EQ(r.bottom - r.top, SKIN_BUTTON_HEIGHT);

    // The mask's white corners are cut from the window: no clicks there.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    // GetWindowRgn copies into a region that must already exist, hence the empty one above. ERROR
    // would mean that the window has no region at all.
    ASSERT_NE(GetWindowRgn(mic.Window(), region), ERROR);
    EXPECT_FALSE(PtInRegion(region, 0, 0));
    EXPECT_FALSE(PtInRegion(region, SKIN_BUTTON_WIDTH - 1, SKIN_BUTTON_HEIGHT - 1));
    EXPECT_TRUE(PtInRegion(region, SKIN_BUTTON_WIDTH / 2, 0));
    EXPECT_TRUE(PtInRegion(region, 1, SKIN_BUTTON_HEIGHT / 2));
    DeleteObject(region);
    const POINT centre{r.left + SKIN_BUTTON_WIDTH / 2, r.top + SKIN_BUTTON_HEIGHT / 2};
    EXPECT_EQ(WindowFromPoint(centre), mic.Window());
    // WindowFromPoint respects the window's region, so a point in a cut corner falls through to
    // the parent.
    EXPECT_EQ(WindowFromPoint(POINT{r.left, r.top}), parent);

    // Each state's bitmap; the cut corners keep what was behind.
    const POINT face{3, SKIN_BUTTON_HEIGHT / 2}, corner{0, 0};
    EXPECT_EQ(FaceColour(mic.Window(), 0, face), RGB(72, 76, 86));
    EXPECT_EQ(FaceColour(mic.Window(), 0, corner), kMagenta);
    EXPECT_EQ(FaceColour(mic.Window(), ODS_SELECTED, face), RGB(36, 120, 70));
    EXPECT_EQ(FaceColour(mic.Window(), ODS_DISABLED, face), RGB(170, 170, 170));

    // A click over it toggles it and tells the parent; one released outside
    // changes nothing; the space key toggles too.
    Click(mic.Window(), centre, centre);
    EXPECT_EQ(SendMessageW(mic.Window(), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(g_clicked, std::vector<int>{222});
    // Once checked, the button shows with no item state the colour that ODS_SELECTED gave while it
    // was unchecked.
    EXPECT_EQ(FaceColour(mic.Window(), 0, face), RGB(36, 120, 70));
    Click(mic.Window(), centre, POINT{r.right + 40, r.bottom + 40});
    EXPECT_EQ(SendMessageW(mic.Window(), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(g_clicked.size(), 1u);
    // No WM_KEYUP follows, so the toggle has to happen on the key press itself.
    SendMessageW(mic.Window(), WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_EQ(SendMessageW(mic.Window(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    SendMessageW(mic.Window(), WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_EQ(SendMessageW(mic.Window(), BM_GETCHECK, 0, 0), BST_CHECKED);
}

TEST_F(Widgets, RadioButtonsCheckOneOfTheirGroup)
{
    std::vector<std::unique_ptr<CHoverBitmapButton>> radios;
    for (int i = 0; i < 3; ++i) {
        radios.push_back(std::make_unique<CHoverBitmapButton>(Module()));
        const LONG x = 10 + 40 * i;
        // WS_GROUP on the first button alone opens a group that runs on to the next control with
        // that style, which is the button created after the loop.
        ASSERT_TRUE(radios.back()->Create(L"", WS_VISIBLE | BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP : 0),
                                          {x, 10, x + 32, 34}, parent, 300 + i));
    }
    // A button of the next group is left alone.
    CHoverBitmapButton other(Module());
    ASSERT_TRUE(other.Create(L"", WS_VISIBLE | BS_AUTORADIOBUTTON | WS_GROUP, {10, 60, 42, 84}, parent, 310));
    // Checked beforehand, so that a pick which wrongly reached into this group would show as "|0".
    SendMessageW(other.Window(), BM_SETCHECK, BST_CHECKED, 0);

    auto checks = [&] {
        std::string s;
        for (auto& r : radios)
            s += SendMessageW(r->Window(), BM_GETCHECK, 0, 0) == BST_CHECKED ? '1' : '0';
        return s + (SendMessageW(other.Window(), BM_GETCHECK, 0, 0) == BST_CHECKED ? "|1" : "|0");
    };
    // The picks cover a first choice, a move to another button, and a repeat, which must leave the
    // button checked instead of toggling it.
    for (int pick : {0, 2, 2}) {
        SendMessageW(radios[size_t(pick)]->Window(), WM_KEYDOWN, VK_SPACE, 0);
        // Whatever the key press left in the message queue is dispatched before the checks are
        // read.
        PumpPosted();
        // Exactly one button of the group may be checked: picking 2 expects "001|1".
        std::string expected = "000|1";
        expected[size_t(pick)] = '1';
        EXPECT_EQ(checks(), expected) << "after picking " << pick;
    }
    // A push button has no check.
    CHoverBitmapButton push(Module());
    ASSERT_TRUE(push.Create(L"Save", WS_VISIBLE | BS_PUSHBUTTON, {200, 60, 260, 84}, parent, 320));
    SendMessageW(push.Window(), BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageW(push.Window(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

TEST_F(Widgets, TextControlsDrawTheirOwnFontOnATransparentBackground)
{
    CStaticEx label(Module());
    // Hidden, so that nothing paints them before the test asks.
    ASSERT_TRUE(label.Create(L"Sensitive", 0, {10, 10, 90, 30}, parent, 211));
    CRadioEx check(Module());
    ASSERT_TRUE(check.Create(L"VMD1", BS_AUTOCHECKBOX, {10, 40, 70, 60}, parent, 212));
    // Both references in a case name the same object: one supplies the window, the other SetFont.
    struct Case {
        SubclassedWindow& control;
        UINT message;
        CTransparentTextControl& text;
    } cases[] = {{label, WM_CTLCOLORSTATIC, label}, {check, WM_CTLCOLORBTN, check}};
    for (const Case& c : cases) {
        c.text.SetFont(static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT)));
        HWND window = c.control.Window();
        // The style bit is still clear because no colour notification has reached the control yet;
        // the one sent below must set it.
        EXPECT_FALSE(GetWindowLongW(window, GWL_STYLE) & 0x0100);
        HDC dc = GetDC(window);
        // Set to the opposite first, so that the TRANSPARENT found afterwards can only come from
        // the control's answer.
        SetBkMode(dc, OPAQUE);
        const LRESULT brush =
            SendMessageW(parent, c.message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window));
        EXPECT_EQ(brush, reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH)));
        EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
        // SetFont made a copy, so the DC's font is compared with the handle the window reports and
        // not with the stock font.
        EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0)));
        EXPECT_TRUE(GetWindowLongW(window, GWL_STYLE) & 0x0100);
        ReleaseDC(window, dc);
    }
}

} // namespace
