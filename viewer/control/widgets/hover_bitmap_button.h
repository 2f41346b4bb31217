#pragma once
// An owner-drawn push button, check box or radio button painted from up to
// six bitmaps (normal, pressed, disabled, mask, hover, focus), with hover
// tracking, a window shaped by the mask's non-white pixels and a tooltip.
// The parent reflects WM_DRAWITEM to it (ReflectToChild).
#include "subclassed_window.h"

#include <array>

class CHoverBitmapButton : public SubclassedWindow {
public:
    enum Kind { kPushButton = 0, kCheckBox = 2, kRadioButton = 4 };
    enum DrawMode { kNaturalSize = 0, kStretched = 1, kTiled = 2 };
    // Sent to the other buttons of a radio button's group when it is checked.
    static constexpr UINT kUncheck = WM_USER + 0x100;

    explicit CHoverBitmapButton(HINSTANCE module);
    ~CHoverBitmapButton() override;

    // A BUTTON window: the kind from its style (BS_AUTOCHECKBOX,
    // BS_AUTORADIOBUTTON, else push), drawn by this object.
    bool Create(const wchar_t* text, DWORD style, const RECT& place, HWND parent, int id);
    // Bitmap ids, 0 for none (the disabled one defaults to the normal one).
    // With a mask, the window takes its shape, and with kNaturalSize its size.
    void SetBitmaps(int normal, int pressed, int hover, int disabled, int focus, int mask, int drawMode, int drawEdge,
                    int inset);
    void SetToolTipText(const wchar_t* text);
    HWND ToolTip() const { return toolTip_; }
    bool Checked() const { return checked_; }

protected:
    LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    enum Image { kNormal, kPressed, kDisabled, kMask, kHover, kFocus, kImageCount };
    void DrawItem(const DRAWITEMSTRUCT& item);
    void DrawImage(HDC dc, HBITMAP image, const RECT& to) const;
    void DrawLabel(HDC dc, const wchar_t* text, RECT at, COLORREF colour) const;
    void ClickedOver();
    bool CursorOver() const;
    void SetChecked(bool checked);
    void DeleteBitmaps();

    HINSTANCE module_;
    bool checked_ = false;
    int kind_ = kPushButton;
    bool hover_ = false;
    bool held_ = false;
    HWND toolTip_ = nullptr;
    std::array<HBITMAP, kImageCount> images_{};
    int inset_ = 0;
    COLORREF textColor_;
    bool drawEdge_ = false;
    int drawMode_ = kStretched;
};

// The window region made of the mask's pixels that are not pure white: one
// rectangle for each horizontal run. Null when the mask cannot be read.
HRGN RegionFromMask(HBITMAP mask);
