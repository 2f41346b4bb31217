/*
 * Shows the page's dialog inside a host's property frame. The host sets a site, asks GetPageInfo
 * for caption and size, then calls Activate to create the dialog, Move and Show to place it, and
 * Deactivate to destroy it. Move and Show do nothing to a page that is not active.
 */
#include "property_page.h"

#include "com/module_state.h"
#include "resource.h"

namespace {

INT_PTR CALLBACK PageProcedure(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// The dialog's size in pixels.
SIZE DialogSize()
{
    // These are dialog units, which depend on the dialog's font, so a short-lived dialog converts
    // them to pixels. If it cannot be created, the units are returned unconverted.
    RECT r = {0, 0, 174, 127};
    HWND probe =
        CreateDialogParamW(com::ModuleInstance(), MAKEINTRESOURCEW(IDD_PROPPAGE_LIVEVIEWX), nullptr, PageProcedure, 0);
    if (probe) {
        MapDialogRect(probe, &r);
        DestroyWindow(probe);
    }
    return {r.right, r.bottom};
}

} // namespace

CLiveViewXPropPage::CLiveViewXPropPage() { com::ObjectCreated(); }

CLiveViewXPropPage::~CLiveViewXPropPage()
{
    // Covers a host that releases the page without deactivating it.
    Deactivate();
    if (site_)
        site_->Release();
    com::ObjectDestroyed();
}

STDMETHODIMP CLiveViewXPropPage::QueryInterface(REFIID riid, void** out)
{
    if (!out)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPage) {
        *out = static_cast<IPropertyPage*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CLiveViewXPropPage::AddRef() { return InterlockedIncrement(&references_); }

STDMETHODIMP_(ULONG) CLiveViewXPropPage::Release()
{
    // The count is kept in a local because the object may be gone when it is returned.
    LONG count = InterlockedDecrement(&references_);
    if (count == 0)
        delete this;
    return count;
}

STDMETHODIMP CLiveViewXPropPage::SetPageSite(IPropertyPageSite* site)
{
    // The new site is referenced before the old one is released, so setting the same site again
    // cannot destroy it. Null just drops the old one.
    if (site)
        site->AddRef();
    if (site_)
        site_->Release();
    site_ = site;
    return S_OK;
}

STDMETHODIMP CLiveViewXPropPage::Activate(HWND parent, LPCRECT rect, BOOL)
{
    // A second call keeps the existing dialog and ignores its parent and rectangle.
    if (dialog_)
        return S_OK;
    dialog_ =
        CreateDialogParamW(com::ModuleInstance(), MAKEINTRESOURCEW(IDD_PROPPAGE_LIVEVIEWX), parent, PageProcedure, 0);
    if (!dialog_)
        return E_FAIL;
    if (rect)
        Move(rect);
    return S_OK;
}

STDMETHODIMP CLiveViewXPropPage::Deactivate()
{
    if (dialog_) {
        DestroyWindow(dialog_);
        dialog_ = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CLiveViewXPropPage::GetPageInfo(PROPPAGEINFO* info)
{
    if (!info)
        return E_POINTER;
    wchar_t caption[64] = {};
    LoadStringW(com::ModuleInstance(), IDS_LIVEVIEWX_PPG_CAPTION, caption, 64);
    size_t bytes = (wcslen(caption) + 1) * sizeof(wchar_t);
    info->cb = sizeof *info;
    // The caller frees the title, so it must come from the COM task allocator. The size includes
    // the ending zero.
    info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (info->pszTitle)
        memcpy(info->pszTitle, caption, bytes);
    info->size = DialogSize();
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CLiveViewXPropPage::SetObjects(ULONG, IUnknown**) { return S_OK; }

STDMETHODIMP CLiveViewXPropPage::Show(UINT command)
{
    if (dialog_)
        ShowWindow(dialog_, command);
    return S_OK;
}

STDMETHODIMP CLiveViewXPropPage::Move(LPCRECT rect)
{
    if (!rect)
        return E_POINTER;
    if (dialog_)
        MoveWindow(dialog_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}
