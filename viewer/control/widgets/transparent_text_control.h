#pragma once
// Standard controls that draw their text with a font of their own on a
// transparent background: a radio button or check box (CRadioEx), a
// trackbar (CSliderCtrlEx) and a static text (CStaticEx). The parent
// reflects WM_CTLCOLORBTN and WM_CTLCOLORSTATIC to them (ReflectToChild).
#include "subclassed_window.h"

class CTransparentTextControl : public SubclassedWindow {
public:
    CTransparentTextControl(HINSTANCE module, const wchar_t* windowClass) : module_(module), class_(windowClass) {}
    ~CTransparentTextControl() override;

    bool Create(const wchar_t* text, DWORD style, const RECT& place, HWND parent, int id);
    // The control's font, a copy of the one given (the control owns it).
    void SetFont(HFONT font);

protected:
    LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HINSTANCE module_;
    const wchar_t* class_;
    HFONT font_ = nullptr;
    bool styled_ = false;
};

class CRadioEx : public CTransparentTextControl {
public:
    explicit CRadioEx(HINSTANCE module) : CTransparentTextControl(module, L"BUTTON") {}
};

class CSliderCtrlEx : public CTransparentTextControl {
public:
    explicit CSliderCtrlEx(HINSTANCE module);
};

class CStaticEx : public CTransparentTextControl {
public:
    explicit CStaticEx(HINSTANCE module) : CTransparentTextControl(module, L"STATIC") {}
};
