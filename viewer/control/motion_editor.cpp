/*
 * Lets the user place up to three motion windows over the live video and sends them to the device.
 * Show builds the panel and replays the reports already in the store through MotionData, which
 * fills a window's row and creates its frame; later reports take the same path as WM_MOTIONDATA
 * messages through HandleMessage. The user's clicks and typing then change the frames, and Save
 * reads frames and fields back, turns pixels into grid cells and posts one request. The frames are
 * children of the video area, the panel's controls children of the control.
 */
#include "motion_editor.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>

namespace {

// CreateFrame repeats this name as a narrow string; the two must stay the same.
constexpr wchar_t kFrameClass[] = L"NuvraMotionFrame";
constexpr int kCaptionHeight = 25, kBorder = 4, kNewFrameSide = 50;
constexpr size_t kEditLimit = 50;

// The child's outer rectangle, caption and border included, in the parent's client coordinates.
// The 2 is the number of points in a RECT.
media::WindowRect ChildRect(HWND child, HWND parent)
{
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return {int(r.left), int(r.top), int(r.right), int(r.bottom)};
}

// The rectangle starts at zero, so an area that is no longer a window gives 0 by 0.
void AreaSize(HWND area, int& width, int& height)
{
    RECT r{};
    GetClientRect(area, &r);
    width = r.right;
    height = r.bottom;
}

} // namespace

// The context is copied, but the store is kept by reference and must outlive the editor.
MotionEditor::MotionEditor(const ControlMediaContext& context, MotionWindowStore& store)
    : context_(context),
      store_(store)
{
    WNDCLASSW c{};
    c.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    c.lpfnWndProc = FrameProcedure;
    c.hInstance = context.module;
    c.hCursor = LoadCursor(nullptr, IDC_ARROW);
    c.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    c.lpszClassName = kFrameClass;
    RegisterClassW(&c); // already there for a second control
}

MotionEditor::~MotionEditor() { Reset(); }

void MotionEditor::Show(HWND control, bool on, const RECT& before, const RECT& after)
{
    control_ = control;
    area_ = context_.view.videoArea.load();
    // The window handles above are refreshed even when the open state does not change.
    if (!control_ || !area_ || on == open_)
        return;
    open_ = on;
    context_.view.editorNotifyWindow = on ? control_ : nullptr;
    if (!on)
        return; // the panel stays, outside the control's smaller size
    // The frames clip the picture.
    SetWindowLongPtrW(area_, GWL_STYLE, GetWindowLongPtrW(area_, GWL_STYLE) | WS_CLIPCHILDREN);
    CreatePanel(before, after);
    // Windows the video reported before the editor opened.
    std::vector<media::MotionWindowReport> known;
    {
        // The list is copied and the lock released before the loop below, because MotionData takes
        // the same non-recursive mutex and would otherwise deadlock.
        std::lock_guard<std::mutex> hold(store_.lock);
        known = store_.windows;
    }
    for (const auto& w : known)
        MotionData(w.index);
}

template <class Control>
void MotionEditor::AddText(const wchar_t* text, DWORD style, const RECT& place, int id)
{
    // panel_ owns the control object from here on; one whose window cannot be created is dropped
    // and leaves a gap in the panel.
    auto control = std::make_unique<Control>(context_.module);
    if (!control->Create(text, WS_VISIBLE | style, place, control_, id))
        return;
    control->SetFont(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    panel_.push_back(std::move(control));
}

void MotionEditor::CreatePanel(const RECT& before, const RECT& after)
{
    // The panel is built once and outlives Show(false), so opening again finds it here. Only Close
    // empties it.
    if (!panel_.empty())
        return;
    const int p = before.right + 14, t = before.top;
    AddText<CStaticEx>(L"Enabled", 0, {p + 10, t + 15, p + 70, t + 35}, 217);
    AddText<CStaticEx>(L"Window Name", 0, {p + 70, t + 15, p + 170, t + 35}, 209);
    AddText<CStaticEx>(L"Percent %", 0, {p + 200, t + 15, p + 270, t + 35}, 218);
    // Creates a plain child that panel_ does not own; it goes with the control's window. For a
    // child window the menu argument carries its id.
    auto child = [&](int id, const wchar_t* cls, const wchar_t* text, DWORD style, int l, int tp, int r, int b) {
        HWND w = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, l, tp, r - l, b - tp, control_,
                                 reinterpret_cast<HMENU>(INT_PTR(id)), context_.module, nullptr);
        SendMessageW(w, WM_SETFONT, WPARAM(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        return w;
    };
    const wchar_t* checks[3] = {L"VMD1", L"VMD2", L"VMD3"};
    for (int k = 0; k < 3; ++k) {
        // The rows lie 30 pixels apart: t + 40, t + 70 and t + 100. Check box and percent ids
        // follow k (213 and 220 for the second row), while the name ids come from a table because
        // they are not consecutive.
        const int y = t + 40 + 30 * k;
        AddText<CRadioEx>(checks[k], BS_AUTOCHECKBOX | WS_TABSTOP, {p + 10, y, p + 70, y + 20}, kFirstCheck + k);
        HWND name =
            child(kNameEdits[k], L"EDIT", L"", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, p + 70, y, p + 200, y + 20);
        // This limits what the user can type, not text set by the program.
        SendMessageW(name, EM_LIMITTEXT, media::kMaxWindowName, 0);
        child(kFirstPercent + k, L"EDIT", L"80", WS_BORDER | ES_NUMBER | WS_TABSTOP, p + 220, y, p + 250, y + 20);
    }
    AddText<CStaticEx>(L"Sensitive", 0, {p + 10, t + 130, p + 90, t + 150}, 211);
    AddText<CStaticEx>(L"1", 0, {p + 220, t + 160, p + 250, t + 180}, kSensitivityValue);
    AddText<CSliderCtrlEx>(L"", TBS_BOTH | TBS_TOP | TBS_AUTOTICKS,
                           {p + 10, t + 160, before.right + kMotionPanelWidth / 4 + 130, t + 200}, kSensitivitySlider);
    SendDlgItemMessageW(control_, kSensitivitySlider, TBM_SETRANGE, TRUE, MAKELPARAM(1, 5));
    // Centred in the added area, near its bottom.
    const int saveLeft = before.right + kMotionPanelWidth / 2;
    HWND save = child(kSave, L"BUTTON", L"Save", BS_PUSHBUTTON | WS_TABSTOP, saveLeft, after.bottom - 40, saveLeft + 80,
                      after.bottom - 10);
    // Save stays disabled until MotionData has filled in at least one window, so an untouched
    // panel cannot be posted.
    EnableWindow(save, FALSE);
}

void MotionEditor::MotionData(int k)
{
    // The index comes from a message parameter and is used on arrays of three, so it is checked
    // first.
    if (!open_ || k < 0 || k > 2)
        return;
    media::MotionWindowReport report{k, {}, 80};
    bool found = false;
    {
        std::lock_guard<std::mutex> hold(store_.lock);
        // There is no early exit: with several reports for one window, the last one wins.
        for (const auto& w : store_.windows)
            if (w.index == k) {
                report = w;
                found = true;
            }
    }
    if (!found)
        return;
    // Asked for after the lock is released. The report gives the place and the threshold, while
    // the device's parameters say whether the window is on and how it is named.
    const device_reply::DeviceParameters params =
        context_.parameters ? context_.parameters() : device_reply::DeviceParameters();
    const bool on = params.windowEnabled[k] != 0;
    CheckDlgButton(control_, kFirstCheck + k, on ? BST_CHECKED : BST_UNCHECKED);
    // An edit whose text is set sends EN_CHANGE to its parent, so HandleMessage can run from
    // inside this call and the name's below.
    SetDlgItemInt(control_, kFirstPercent + k, UINT(report.threshold), FALSE);
    SetDlgItemTextA(control_, kNameEdits[k], params.windowName[k].c_str());
    enabled_[size_t(k)] = on;
    context_.view.motionWindowEnabled[k] = on;
    if (on) {
        int w = 0, h = 0;
        AreaSize(area_, w, h);
        // A frame that already exists stays as it is, so a repeated report does not move one the
        // user has placed.
        CreateFrame(k, media::GridToWindow(report.grid, w, h), params.windowName[k]);
    }
    // Never below 1, the slider's lowest position: a reported 0 shows as 1.
    const int sensitivity = params.sensitivity > 0 ? params.sensitivity : 1;
    SetDlgItemInt(control_, kSensitivityValue, UINT(sensitivity), FALSE);
    SendDlgItemMessageW(control_, kSensitivitySlider, TBM_SETPOS, TRUE, sensitivity);
    EnableWindow(GetDlgItem(control_, kSave), TRUE);
}

void MotionEditor::CreateFrame(int k, const media::WindowRect& at, const std::string& caption)
{
    if (frames_[size_t(k)])
        return;
    // The rectangle is the frame's outer size in the area's client pixels, the same measure
    // ChildRect takes when saving.
    frames_[size_t(k)] =
        CreateWindowExA(WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW, "NuvraMotionFrame", caption.c_str(),
                        WS_CHILD | WS_CAPTION | WS_THICKFRAME | WS_VISIBLE | WS_CLIPSIBLINGS, at.left, at.top,
                        at.right - at.left, at.bottom - at.top, area_, nullptr, context_.module, nullptr);
}

void MotionEditor::DestroyFrame(int k)
{
    if (frames_[size_t(k)])
        DestroyWindow(frames_[size_t(k)]);
    // Cleared so that CreateFrame can make the frame again.
    frames_[size_t(k)] = nullptr;
}

// The check boxes keep their marks, which is why Save also looks at enabled_.
void MotionEditor::Reset()
{
    for (int k = 0; k < 3; ++k) {
        DestroyFrame(k);
        enabled_[size_t(k)] = false;
        context_.view.motionWindowEnabled[k] = false;
    }
}

void MotionEditor::Close()
{
    Reset();
    // An empty panel_ makes HandleMessage pass commands on and CreatePanel build anew at the next
    // Show.
    panel_.clear();
    open_ = false;
    context_.view.editorNotifyWindow = nullptr;
}

std::string MotionEditor::Text(int id, size_t limit)
{
    char text[kEditLimit + 1] = {};
    // The count includes the ending zero: a limit of 10 passes 11, and no limit can exceed the 51
    // bytes of the buffer. A missing control leaves the text empty.
    GetDlgItemTextA(control_, id, text, int(std::min(limit, kEditLimit) + 1));
    return text;
}

// The box runs its own message loop, so the control can receive messages, motion reports included,
// before this returns.
void MotionEditor::Message(const char* text, const char* title) { MessageBoxA(control_, text, title, MB_OK); }

MotionEditor::SaveResult MotionEditor::Save()
{
    std::array<media::MotionWindowEdit, 3> edits;
    int w = 0, h = 0;
    AreaSize(area_, w, h);
    for (int k = 0; k < 3; ++k) {
        media::MotionWindowEdit& e = edits[size_t(k)];
        // A checked box alone is not enough: after Reset it may still be checked, and a frame may
        // have failed to be created.
        e.enabled =
            enabled_[size_t(k)] && frames_[size_t(k)] && IsDlgButtonChecked(control_, kFirstCheck + k) == BST_CHECKED;
        e.name = Text(kNameEdits[k], kEditLimit);
        // An empty or non-numeric field reads as 0.
        e.percent = std::atoi(Text(kFirstPercent + k, 10).c_str());
        if (e.enabled)
            e.grid = media::WindowToGrid(ChildRect(frames_[size_t(k)], area_), w, h);
    }
    const int sensitivity = int(SendDlgItemMessageW(control_, kSensitivitySlider, TBM_GETPOS, 0, 0));
    std::string url;
    std::array<bool, 3> badPercent{};
    // A window that is too small ends the save before anything is sent.
    if (media::BuildMotionRequest(edits, sensitivity, url, badPercent) == media::MotionSave::kTooSmall) {
        Message("The VMD is small than 32X32!Abandon this Setup!", "Warning");
        return kTooSmall;
    }
    // One message for each window marked bad; the request is still posted afterwards.
    for (bool bad : badPercent)
        if (bad)
            Message("The PerSent Value is 1~100", "Information");
    const HttpReply reply = context_.deviceRequest ? context_.deviceRequest("POST", url) : HttpReply();
    if (!reply.sent || reply.status != 200) {
        Message("The device did not take the motion windows.", "Warning");
        return kNotAccepted;
    }
    Message("Save Motion OK!", "info");
    return kSaved;
}

void MotionEditor::SliderMoved()
{
    // Called for other sliders of the control too, possibly before the panel exists.
    if (GetDlgItem(control_, kSensitivityValue))
        SetDlgItemInt(control_, kSensitivityValue,
                      UINT(SendDlgItemMessageW(control_, kSensitivitySlider, TBM_GETPOS, 0, 0)), FALSE);
}

// True means the message was used and result is set; false leaves it to the control. Motion
// reports are taken even without a panel, commands only once it is built.
bool MotionEditor::HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result)
{
    if (message == WM_MOTIONDATA) {
        MotionData(int(wParam));
        result = 0;
        return true;
    }
    if (message != WM_COMMAND || panel_.empty())
        return false;
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    if (id == kSave && code == BN_CLICKED) {
        Save();
    } else if (id >= kFirstCheck && id < kFirstCheck + 3 && code == BN_CLICKED) {
        const int k = id - kFirstCheck;
        // An automatic check box has already changed its mark when the click is reported, so this
        // is the new state.
        const bool on = IsDlgButtonChecked(control_, id) == BST_CHECKED;
        // A new frame starts as a 50 by 50 square in the area's top left corner. Unchecking
        // destroys the frame and its place with it, so checking again starts from that corner.
        if (on)
            CreateFrame(k, {0, 0, kNewFrameSide, kNewFrameSide}, Text(kNameEdits[k], kEditLimit));
        else
            DestroyFrame(k);
        enabled_[size_t(k)] = on;
        context_.view.motionWindowEnabled[k] = on;
    } else if (code == EN_CHANGE && (id == kNameEdits[0] || id == kNameEdits[1] || id == kNameEdits[2])) {
        // The name ids have no fixed step: 208 is window 0, 215 is 1 and 216 is 2.
        const int k = id == kNameEdits[0] ? 0 : id == kNameEdits[1] ? 1 : 2;
        if (frames_[size_t(k)])
            SetWindowTextA(frames_[size_t(k)], Text(id, kEditLimit).c_str());
    } else if (code == EN_CHANGE && id >= kFirstPercent && id < kFirstPercent + 3) {
        const std::string text = Text(id, 10);
        const int value = std::atoi(text.c_str());
        // An empty field is let pass so that the user can clear it and type a new number. A value
        // such as 0 or 150 brings the message but stays in the field.
        if (!text.empty() && (value > 100 || value <= 0))
            Message("The Value is between 1 ~ 100", "info");
    } else {
        return false;
    }
    result = 0;
    return true;
}

LRESULT CALLBACK MotionEditor::FrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SIZE: {
        // Only the caption strip and a thin border: the picture shows inside.
        RECT outer;
        GetWindowRect(window, &outer);
        const int width = outer.right - outer.left, height = outer.bottom - outer.top;
        // For a frame of 200 by 150 the region is the strip from y 0 to 25, the bottom from 146 to
        // 150, and the sides at x 0 to 4 and 196 to 200 between them. What lies inside is not part
        // of the window.
        HRGN region = CreateRectRgn(0, 0, width, kCaptionHeight);
        const RECT sides[] = {{0, height - kBorder, width, height},
                              {0, kCaptionHeight, kBorder, height - kBorder},
                              {width - kBorder, kCaptionHeight, width, height - kBorder}};
        for (const RECT& s : sides) {
            HRGN part = CreateRectRgn(s.left, s.top, s.right, s.bottom);
            CombineRgn(region, region, part, RGN_OR);
            // CombineRgn has copied the part into the region, so it is deleted here, unlike the
            // region itself.
            DeleteObject(part);
        }
        SetWindowRgn(window, region, TRUE); // the window owns the region
        break;
    }
    case WM_MOVING: {
        // Kept wholly inside the video area.
        RECT* proposed = reinterpret_cast<RECT*>(lParam);
        HWND parent = GetParent(window);
        RECT area;
        GetClientRect(parent, &area);
        POINT corner{proposed->left, proposed->top};
        ScreenToClient(parent, &corner);
        const int width = proposed->right - proposed->left, height = proposed->bottom - proposed->top;
        // In an area 640 wide a frame of 50 can go no further right than 590. The lower bound is
        // applied last, so a frame wider than the area sits at 0.
        corner.x = std::max<LONG>(0, std::min<LONG>(corner.x, area.right - width));
        corner.y = std::max<LONG>(0, std::min<LONG>(corner.y, area.bottom - height));
        ClientToScreen(parent, &corner);
        *proposed = {corner.x, corner.y, corner.x + width, corner.y + height};
        break;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
