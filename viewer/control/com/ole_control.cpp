/*
 * Implements the embedding protocol of a control on top of three helper members: dispatch_ answers
 * IDispatch, events_ is the connection point and storage_ the IPersistStorage face. A container
 * normally sets a client site, loads or initialises the extent, then activates through DoVerb,
 * which joins the in-place site, creates the window and reports UI activation. WindowProcedure
 * ties the window to the object and owns window_, while OnDraw serves both WM_PAINT and Draw.
 * InPlaceDeactivate undoes activation in reverse, and the site pointers hold references until they
 * are replaced or the control dies.
 */
#include "ole_control.h"

#include "connection_point_enumerator.h"
#include "module_state.h"

#include <olectl.h>

namespace com {

namespace {

const wchar_t kWindowClass[] = L"ComOleControlWindow";

// The persisted stock state: a version and the extent in HIMETRIC.
struct StockState {
    // These three 32-bit fields are written to the stream as they lie in memory, 12 bytes in all,
    // so changing their order or size breaks streams already saved.
    DWORD version;
    LONG extentX, extentY;
};

// 100 x 50 pixels at 96 dots an inch, until the container says otherwise.
constexpr LONG kDefaultExtentX = 2646;
// An inch is 2540 HIMETRIC units: 100 * 2540 / 96 = 2645.8 and 50 * 2540 / 96 = 1322.9, both
// rounded up.
constexpr LONG kDefaultExtentY = 1323;

bool RegisterWindowClass(WNDPROC procedure)
{
    // The static initialiser runs on the first call and its result, success or failure, is kept
    // for later calls. The procedure passed then is the one the class keeps.
    static bool registered = [procedure] {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = procedure;
        wc.hInstance = ModuleInstance();
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        // A system colour index used as a class brush must be raised by one, so that index 0
        // differs from a null brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kWindowClass;
        return RegisterClassExW(&wc) != 0;
    }();
    return registered;
}

// Writes value only when the property was read and converted, so the caller can preset a default
// that survives a failure.
HRESULT ReadLong(IPropertyBag* bag, const wchar_t* name, LONG& value)
{
    VARIANT v;
    VariantInit(&v);
    // The type set before Read tells the bag which type is wanted. A bag may still hand back
    // another, such as the string "2646", which the conversion below turns into the number 2646.
    V_VT(&v) = VT_I4;
    HRESULT hr = bag->Read(name, &v, nullptr);
    if (SUCCEEDED(hr))
        hr = VariantChangeType(&v, &v, 0, VT_I4);
    if (SUCCEEDED(hr))
        value = V_I4(&v);
    VariantClear(&v);
    return hr;
}

HRESULT WriteLong(IPropertyBag* bag, const wchar_t* name, LONG value)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return bag->Write(name, &v);
}

// Nulling the pointer makes a second call harmless and lets the null tests elsewhere mean "not
// held".
template <typename T>
void ReleaseAndClear(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

} // namespace

// The reference count starts at 1, so the creator owns a reference and must release it. identity_
// is copied before the other members because they are set up from it, but the GUIDs and the name
// it points to must outlive the control.
OleControl::OleControl(const Identity& identity)
    : identity_(identity),
      events_(*this, *identity.events),
      storage_(*this)
{
    ObjectCreated();
    dispatch_.Load(*identity.typeLib, identity.typeLibMajor, identity.typeLibMinor, *identity.dispatch);
    InitStockState();
}

OleControl::~OleControl()
{
    // The derived part is already destroyed here, so messages sent by DestroyWindow reach
    // OleControl::WindowMessage and not an override. A derived class that needs WM_DESTROY must
    // have its window gone earlier.
    if (window_)
        DestroyWindow(window_);
    ReleaseAndClear(viewSink_);
    ReleaseAndClear(adviseHolder_);
    ReleaseAndClear(inPlaceSite_);
    ReleaseAndClear(clientSite_);
    ObjectDestroyed();
}

void OleControl::InitStockState()
{
    extent_.cx = kDefaultExtentX;
    extent_.cy = kDefaultExtentY;
    modified_ = false;
}

STDMETHODIMP OleControl::QueryInterface(REFIID riid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The control inherits IUnknown through many bases, and COM identity requires the same pointer
    // for every IUnknown query, so the IDispatch base is the fixed choice.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == *identity_.dispatch)
        *out = static_cast<IDispatch*>(this);
    else if (riid == IID_IOleObject)
        *out = static_cast<IOleObject*>(this);
    else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceObject)
        *out = static_cast<IOleInPlaceObject*>(this);
    else if (riid == IID_IOleInPlaceActiveObject)
        *out = static_cast<IOleInPlaceActiveObject*>(this);
    else if (riid == IID_IOleControl)
        *out = static_cast<IOleControl*>(this);
    else if (riid == IID_IViewObject || riid == IID_IViewObject2)
        *out = static_cast<IViewObject2*>(this);
    else if (riid == IID_IPersist || riid == IID_IPersistStreamInit)
        *out = static_cast<IPersistStreamInit*>(this);
    else if (riid == IID_IPersistPropertyBag)
        *out = static_cast<IPersistPropertyBag*>(this);
    else if (riid == IID_IPersistStorage)
        *out = static_cast<IPersistStorage*>(&storage_);
    else if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2)
        *out = static_cast<IProvideClassInfo2*>(this);
    else if (riid == IID_IConnectionPointContainer)
        *out = static_cast<IConnectionPointContainer*>(this);
    else if (riid == IID_ISpecifyPropertyPages)
        *out = static_cast<ISpecifyPropertyPages*>(this);
    else
        return E_NOINTERFACE;
    // The reference is counted on the control even when the pointer handed out is the storage_
    // member, since that member lives and dies with the control.
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) OleControl::AddRef() { return InterlockedIncrement(&references_); }

STDMETHODIMP_(ULONG) OleControl::Release()
{
    LONG count = InterlockedDecrement(&references_);
    if (count == 0)
        delete this;
    // The local copy is returned because references_ no longer exists once the object is deleted.
    return count;
}

// IDispatch

STDMETHODIMP OleControl::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

STDMETHODIMP OleControl::GetTypeInfo(UINT index, LCID, ITypeInfo** out) { return dispatch_.GetTypeInfo(index, out); }

STDMETHODIMP OleControl::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    return dispatch_.GetIDsOfNames(names, count, ids);
}

STDMETHODIMP OleControl::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO*, UINT* argError)
{
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    // Keep the control alive while a member runs: it may release the container's references.
    AddRef();
    HRESULT hr = dispatch_.Invoke(*this, id, flags, params, result, argError);
    Release();
    return hr;
}

// IOleObject

STDMETHODIMP OleControl::SetClientSite(IOleClientSite* site)
{
    // The new site gets its reference before the old one is released, so setting the same site
    // again cannot drop its last reference in between.
    if (site)
        site->AddRef();
    ReleaseAndClear(clientSite_);
    clientSite_ = site;
    // Runs after the member is updated, so an override sees the new site, or null, through
    // ClientSite().
    OnClientSiteChanged();
    return S_OK;
}

STDMETHODIMP OleControl::GetClientSite(IOleClientSite** site)
{
    if (!site)
        return E_POINTER;
    *site = clientSite_;
    if (clientSite_)
        clientSite_->AddRef();
    return S_OK;
}

STDMETHODIMP OleControl::Close(DWORD)
{
    InPlaceDeactivate();
    return S_OK;
}

STDMETHODIMP OleControl::GetMoniker(DWORD, DWORD, IMoniker** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP OleControl::GetClipboardData(DWORD, IDataObject** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP OleControl::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT position)
{
    switch (verb) {
    // These four verbs all end in a visible, UI-active window; there is no separate state that is
    // in-place active without the UI.
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE:
        return ActivateInPlace(site, parent, position, true);
    case OLEIVERB_HIDE:
        // Hiding keeps the window, the in-place site and uiActive_, so a later show verb finds
        // everything in place and just shows the window again.
        if (window_)
            ShowWindow(window_, SW_HIDE);
        return S_OK;
    case OLEIVERB_PROPERTIES:
        ShowPropertyPages(parent);
        return S_OK;
    default:
        // This is a success code, so a caller testing with FAILED does not see an unknown verb as
        // an error.
        return OLEOBJ_S_INVALIDVERB;
    }
}

// Activation goes in stages, each skipped when already done: join the in-place site, create the
// window, show it, report UI activation. Calling it on an active control therefore just shows the
// window. A null site falls back to the one from SetClientSite.
HRESULT OleControl::ActivateInPlace(IOleClientSite* site, HWND parent, LPCRECT position, bool show)
{
    if (!site)
        site = clientSite_;
    if (!site)
        return E_UNEXPECTED;
    if (!inPlaceSite_) {
        IOleInPlaceSite* inPlace = nullptr;
        if (FAILED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace))))
            return E_NOINTERFACE;
        // A refusal comes back as S_FALSE, which SUCCEEDED would accept, hence the comparison with
        // S_OK.
        if (inPlace->CanInPlaceActivate() != S_OK) {
            inPlace->Release();
            return E_FAIL;
        }
        inPlace->OnInPlaceActivate();
        // The reference obtained from QueryInterface moves into the member and is given up in
        // InPlaceDeactivate or the destructor.
        inPlaceSite_ = inPlace;
    }
    if (!window_) {
        // The caller's rectangle is a starting value; the one GetWindowContext returns overwrites
        // it.
        RECT place = {};
        if (position)
            place = *position;
        IOleInPlaceFrame* frame = nullptr;
        IOleInPlaceUIWindow* document = nullptr;
        RECT clip = {};
        OLEINPLACEFRAMEINFO frameInfo = {};
        // The container reads the structure size to know which layout it is given, so it must be
        // set before the call.
        frameInfo.cb = sizeof frameInfo;
        if (SUCCEEDED(inPlaceSite_->GetWindowContext(&frame, &document, &place, &clip, &frameInfo))) {
            // The frame and document windows arrive with references of their own. Nothing here
            // uses them, so they are released at once.
            ReleaseAndClear(frame);
            ReleaseAndClear(document);
        }
        HWND siteWindow = nullptr;
        // The site's own window takes precedence over the parent passed to DoVerb, which serves
        // when the site gives none.
        if (SUCCEEDED(inPlaceSite_->GetWindow(&siteWindow)) && siteWindow)
            parent = siteWindow;
        if (!parent || !RegisterWindowClass(WindowProcedure))
            return E_FAIL;
        // The returned handle is not needed: WindowProcedure stores it in window_ on WM_NCCREATE
        // and clears it on WM_NCDESTROY, so window_ tells below whether creation succeeded. A
        // place of (10, 20, 110, 70) gives a window 100 wide and 50 high at (10, 20).
        CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, place.left, place.top,
                        place.right - place.left, place.bottom - place.top, parent, nullptr, ModuleInstance(), this);
        if (!window_)
            return E_FAIL;
    }
    if (show)
        ShowWindow(window_, SW_SHOW);
    if (!uiActive_) {
        // Set before the call out, so that a container which activates the control again from
        // OnUIActivate does not cause a second notification.
        uiActive_ = true;
        inPlaceSite_->OnUIActivate();
    }
    return S_OK;
}

STDMETHODIMP OleControl::EnumVerbs(IEnumOLEVERB** out) { return OleRegEnumVerbs(*identity_.clsid, out); }

STDMETHODIMP OleControl::GetUserClassID(CLSID* clsid) { return GetClassID(clsid); }

STDMETHODIMP OleControl::GetUserType(DWORD form, LPOLESTR* type)
{
    return OleRegGetUserType(*identity_.clsid, form, type);
}

STDMETHODIMP OleControl::SetExtent(DWORD aspect, SIZEL* size)
{
    if (aspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if (!size)
        return E_POINTER;
    // Records the size in HIMETRIC and marks the control dirty, but leaves the window alone; its
    // pixels change through SetObjectRects.
    extent_ = *size;
    modified_ = true;
    return S_OK;
}

STDMETHODIMP OleControl::GetExtent(DWORD aspect, SIZEL* size)
{
    if (aspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if (!size)
        return E_POINTER;
    *size = extent_;
    return S_OK;
}

STDMETHODIMP OleControl::Advise(IAdviseSink* sink, DWORD* connection)
{
    // The holder is created with the first sink, so until then Unadvise and EnumAdvise answer that
    // there is no connection.
    if (!adviseHolder_ && FAILED(CreateOleAdviseHolder(&adviseHolder_)))
        return E_OUTOFMEMORY;
    return adviseHolder_->Advise(sink, connection);
}

STDMETHODIMP OleControl::Unadvise(DWORD connection)
{
    if (!adviseHolder_)
        return OLE_E_NOCONNECTION;
    return adviseHolder_->Unadvise(connection);
}

STDMETHODIMP OleControl::EnumAdvise(IEnumSTATDATA** out)
{
    if (!adviseHolder_) {
        if (out)
            *out = nullptr;
        return E_FAIL;
    }
    return adviseHolder_->EnumAdvise(out);
}

STDMETHODIMP OleControl::GetMiscStatus(DWORD, DWORD* status)
{
    if (!status)
        return E_POINTER;
    *status = identity_.miscStatus;
    return S_OK;
}

// In-place object

STDMETHODIMP OleControl::GetWindow(HWND* window)
{
    if (!window)
        return E_POINTER;
    *window = window_;
    return window_ ? S_OK : E_FAIL;
}

// Works from the inside out: UI state first, then the window, then the site. inPlaceSite_ must
// stay set until the end because UIDeactivate and the last notification go through it. On an
// inactive control it does nothing.
STDMETHODIMP OleControl::InPlaceDeactivate()
{
    UIDeactivate();
    if (window_)
        DestroyWindow(window_);
    if (inPlaceSite_) {
        inPlaceSite_->OnInPlaceDeactivate();
        ReleaseAndClear(inPlaceSite_);
    }
    return S_OK;
}

STDMETHODIMP OleControl::UIDeactivate()
{
    if (uiActive_) {
        uiActive_ = false;
        if (inPlaceSite_)
            inPlaceSite_->OnUIDeactivate(FALSE);
    }
    return S_OK;
}

STDMETHODIMP OleControl::SetObjectRects(LPCRECT position, LPCRECT)
{
    if (!position)
        return E_POINTER;
    // Without a window the rectangle is not kept, as ActivateInPlace asks the site for the current
    // one when it creates the window.
    if (window_) {
        MoveWindow(window_, position->left, position->top, position->right - position->left,
                   position->bottom - position->top, TRUE);
        InvalidateRect(window_, nullptr, TRUE);
    }
    return S_OK;
}

LRESULT OleControl::WindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// Finds the control through the window's user data. The first WM_NCCREATE stores it there from the
// creation parameter; messages that arrive before that have no control yet and get default
// handling.
LRESULT CALLBACK OleControl::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* control = reinterpret_cast<OleControl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE && !control) {
        control = static_cast<OleControl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
        // Set here and not after CreateWindowExW returns, so that Window() is already valid while
        // an override handles WM_CREATE.
        control->window_ = window;
    }
    if (!control)
        return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_PAINT) {
        // The BeginPaint and EndPaint pair validates the update region; without it Windows would
        // keep sending WM_PAINT.
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        control->OnDraw(dc, client);
        EndPaint(window, &paint);
        return 0;
    }
    LRESULT result = control->WindowMessage(window, message, wParam, lParam);
    // The last message a window receives. The link is cut after WindowMessage has seen it, and
    // clearing window_ here covers every way the window can be destroyed, including by its parent.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        control->window_ = nullptr;
    }
    return result;
}

// IOleControl

STDMETHODIMP OleControl::GetControlInfo(CONTROLINFO* info)
{
    if (!info)
        return E_POINTER;
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
}

// IViewObject2

STDMETHODIMP OleControl::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds, LPCRECTL,
                              BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR)
{
    if (aspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if (!dc)
        return E_INVALIDARG;
    // The container's rectangle comes first, so a control that was never activated can still be
    // drawn. Without bounds the window's client area is used, and with neither there is no area to
    // draw in.
    RECT area = {};
    if (bounds)
        area = {bounds->left, bounds->top, bounds->right, bounds->bottom};
    else if (window_)
        GetClientRect(window_, &area);
    else
        return E_INVALIDARG;
    OnDraw(dc, area);
    return S_OK;
}

STDMETHODIMP OleControl::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink)
{
    // A single view sink is held, so a new one replaces the last and null removes it. As in
    // SetClientSite, the new reference is taken first.
    if (sink)
        sink->AddRef();
    ReleaseAndClear(viewSink_);
    viewSink_ = sink;
    viewAspects_ = aspects;
    viewFlags_ = flags;
    return S_OK;
}

STDMETHODIMP OleControl::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink)
{
    if (aspects)
        *aspects = viewAspects_;
    if (flags)
        *flags = viewFlags_;
    if (sink) {
        *sink = viewSink_;
        if (viewSink_)
            viewSink_->AddRef();
    }
    return S_OK;
}

STDMETHODIMP OleControl::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size)
{
    return GetExtent(aspect, size);
}

// Persistence: the version and the stock state only.

STDMETHODIMP OleControl::GetClassID(CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = *identity_.clsid;
    return S_OK;
}

STDMETHODIMP OleControl::Load(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    // Reading into a local keeps the current extent intact when the stream fails or ends early.
    // The version is read to get past it and is not compared.
    StockState state = {};
    ULONG read = 0;
    HRESULT hr = stream->Read(&state, sizeof state, &read);
    if (FAILED(hr) || read != sizeof state)
        return STG_E_READFAULT;
    extent_.cx = state.extentX;
    extent_.cy = state.extentY;
    modified_ = false;
    return S_OK;
}

STDMETHODIMP OleControl::Save(IStream* stream, BOOL clearDirty)
{
    if (!stream)
        return E_POINTER;
    StockState state = {identity_.version, extent_.cx, extent_.cy};
    ULONG written = 0;
    HRESULT hr = stream->Write(&state, sizeof state, &written);
    if (FAILED(hr) || written != sizeof state)
        return STG_E_WRITEFAULT;
    // The dirty flag survives when the caller does not ask to clear it, as when saving a copy, and
    // also after a failed write.
    if (clearDirty)
        modified_ = false;
    return S_OK;
}

STDMETHODIMP OleControl::GetSizeMax(ULARGE_INTEGER* size)
{
    if (!size)
        return E_POINTER;
    size->QuadPart = sizeof(StockState);
    return S_OK;
}

STDMETHODIMP OleControl::InitNew()
{
    InitStockState();
    return S_OK;
}

STDMETHODIMP OleControl::Load(IPropertyBag* bag, IErrorLog*)
{
    if (!bag)
        return E_POINTER;
    LONG x = kDefaultExtentX, y = kDefaultExtentY;
    // The results are not needed: a property that is missing or cannot be converted leaves its
    // default in x or y.
    ReadLong(bag, L"_ExtentX", x);
    ReadLong(bag, L"_ExtentY", y);
    extent_.cx = x;
    extent_.cy = y;
    modified_ = false;
    return S_OK;
}

STDMETHODIMP OleControl::Save(IPropertyBag* bag, BOOL clearDirty, BOOL)
{
    if (!bag)
        return E_POINTER;
    // The version goes out as one decimal number with the major part in the high word, so 1.0 is
    // 0x00010000 and is written as 65536. The first write that fails stops the rest and leaves the
    // control dirty.
    HRESULT hr = WriteLong(bag, L"_Version", static_cast<LONG>(identity_.version));
    if (SUCCEEDED(hr))
        hr = WriteLong(bag, L"_ExtentX", extent_.cx);
    if (SUCCEEDED(hr))
        hr = WriteLong(bag, L"_ExtentY", extent_.cy);
    if (SUCCEEDED(hr))
        hr = WriteLong(bag, L"_StockProps", 0);
    if (SUCCEEDED(hr) && clearDirty)
        modified_ = false;
    return hr;
}

// Class information, events, property pages

STDMETHODIMP OleControl::GetClassInfo(ITypeInfo** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!dispatch_.Library())
        return E_UNEXPECTED;
    // The type library must describe the coclass under the same CLSID as identity_, or this lookup
    // fails.
    return dispatch_.Library()->GetTypeInfoOfGuid(*identity_.clsid, out);
}

STDMETHODIMP OleControl::GetGUID(DWORD kind, GUID* guid)
{
    if (!guid)
        return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID)
        return E_INVALIDARG;
    *guid = *identity_.events;
    return S_OK;
}

STDMETHODIMP OleControl::EnumConnectionPoints(IEnumConnectionPoints** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return ConnectionPointEnumerator::Create({&events_}, out);
}

STDMETHODIMP OleControl::FindConnectionPoint(REFIID riid, IConnectionPoint** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (riid != events_.Events())
        return CONNECT_E_NOCONNECTION;
    // The connection point forwards its count to the control, so a client holding it keeps the
    // whole control alive.
    events_.AddRef();
    *out = &events_;
    return S_OK;
}

STDMETHODIMP OleControl::GetPages(CAUUID* pages)
{
    if (!pages)
        return E_POINTER;
    // The caller takes ownership of the array and frees it with CoTaskMemFree, so it has to come
    // from the COM task allocator.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->cElems = 1;
    pages->pElems[0] = *identity_.propertyPage;
    return S_OK;
}

void OleControl::ShowPropertyPages(HWND parent)
{
    // Goes through the IDispatch base because a direct conversion to IUnknown would be ambiguous
    // among the many bases.
    IUnknown* self = static_cast<IDispatch*>(this);
    CLSID page = *identity_.propertyPage;
    OleCreatePropertyFrame(parent ? parent : window_, 0, 0, identity_.name, 1, &self, 1, &page, LOCALE_USER_DEFAULT, 0,
                           nullptr);
}

} // namespace com
