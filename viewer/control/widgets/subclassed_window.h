#pragma once
// The widgets' thin window layer: an object attached to a window through
// comctl32's subclassing sees the window's messages before the window's
// own procedure (Default passes a message on). The parent reflects the
// notifications a widget draws itself from (ReflectToChild).
#include <windows.h>

class SubclassedWindow {
public:
    SubclassedWindow() = default;
    SubclassedWindow(const SubclassedWindow&) = delete;
    SubclassedWindow& operator=(const SubclassedWindow&) = delete;
    // Destroys the window when it still exists.
    virtual ~SubclassedWindow();

    HWND Window() const { return window_; }

protected:
    // Creates a child window of a class and attaches to it; false when the
    // window cannot be made.
    bool CreateChild(HINSTANCE module, const wchar_t* windowClass, const wchar_t* text, DWORD style, const RECT& place,
                     HWND parent, int id);
    bool Attach(HWND window);
    virtual LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam) { return Default(message, wParam, lParam); }
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);
    void Repaint() { InvalidateRect(window_, nullptr, TRUE); }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                      DWORD_PTR self);
    HWND window_ = nullptr;
};

// Notifications the parent hands back to the child they are about, as
// reflected messages (OCM_DRAWITEM, OCM_CTLCOLORBTN, OCM_CTLCOLORSTATIC);
// true, with the child's answer, when the child handled it.
bool ReflectToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
