/*
 * Declares a COM object that gives a property frame the least it needs: it is never dirty, Apply
 * succeeds with nothing to do, and keystrokes are handed back.
 */
#pragma once
// The control's property page: a placeholder dialog that changes no property.
#include <ocidl.h>

class CLiveViewXPropPage : public IPropertyPage {
public:
    CLiveViewXPropPage();
    CLiveViewXPropPage(const CLiveViewXPropPage&) = delete;
    CLiveViewXPropPage& operator=(const CLiveViewXPropPage&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
    STDMETHODIMP Show(UINT command) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    STDMETHODIMP IsPageDirty() override { return S_FALSE; }
    STDMETHODIMP Apply() override { return S_OK; }
    STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    // Private, so that only Release can end the object; it cannot live on the stack.
    virtual ~CLiveViewXPropPage();

    // The creator holds the first reference and must release it.
    LONG references_ = 1;
    // Holds a reference of its own.
    IPropertyPageSite* site_ = nullptr;
    // Null while the page is not active.
    HWND dialog_ = nullptr;
};
