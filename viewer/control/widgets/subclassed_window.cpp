/*
 * Binds a C++ object to a window. CreateChild makes the window, Attach installs Procedure with the
 * object's pointer as its reference data, and Procedure turns later messages into calls of the
 * virtual Message, which falls back on Default. Whichever ends first, object or window, clears
 * window_. ReflectToChild stands apart, to be called from a parent's window procedure.
 */
#include "subclassed_window.h"

#include <commctrl.h>
#include <olectl.h>

SubclassedWindow::~SubclassedWindow()
{
    // The subclass goes before the window, because DestroyWindow sends its messages at once and
    // the derived part of the object is already gone.
    if (window_) {
        HWND window = window_;
        RemoveWindowSubclass(window, Procedure, 0);
        window_ = nullptr;
        DestroyWindow(window);
    }
}

bool SubclassedWindow::CreateChild(HINSTANCE module, const wchar_t* windowClass, const wchar_t* text, DWORD style,
                                   const RECT& place, HWND parent, int id)
{
    HWND window =
        CreateWindowExW(0, windowClass, text, WS_CHILD | style, place.left, place.top, place.right - place.left,
                        place.bottom - place.top, parent, reinterpret_cast<HMENU>(INT_PTR(id)), module, nullptr);
    if (window && !Attach(window)) {
        DestroyWindow(window);
        return false;
    }
    return window != nullptr;
}

bool SubclassedWindow::Attach(HWND window)
{
    if (!SetWindowSubclass(window, Procedure, 0, reinterpret_cast<DWORD_PTR>(this)))
        return false;
    window_ = window;
    return true;
}

LRESULT SubclassedWindow::Default(UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefSubclassProc(window_, message, wParam, lParam);
}

LRESULT CALLBACK SubclassedWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                             DWORD_PTR self)
{
    auto* object = reinterpret_cast<SubclassedWindow*>(self);
    // The window's last message, so the object lets go here and Message never sees it.
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, Procedure, 0);
        object->window_ = nullptr;
        return DefSubclassProc(window, message, wParam, lParam);
    }
    return object->Message(message, wParam, lParam);
}

bool ReflectToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    HWND child = nullptr;
    if (message == WM_DRAWITEM)
        child = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->hwndItem;
    else if (message == WM_CTLCOLORBTN || message == WM_CTLCOLORSTATIC)
        child = reinterpret_cast<HWND>(lParam);
    if (!child)
        return false;
    // An answer of 0 counts as not handled, so the parent carries on with the notification.
    result = SendMessageW(child, OCM__BASE + message, wParam, lParam);
    return result != 0;
}
