/*
 * Presents the device's stream as an ActiveX control: it answers the container's calls, owns the
 * windows and fires the events. Property puts are stored in members and many are copied to view_,
 * the state shared with the media part. Reports from the stream's threads enter through
 * SessionEventCallback, cross to the control's thread as posted messages, and become events in
 * NotifyProcedure. The page's address should be found before the first request, because it decides
 * which host may be reached. The session is created once, on first need, and must end before the
 * queued reports are freed.
 */
#include "liveviewx_ctrl.h"

#include "com/module_state.h"
#include "liveviewx_ids.h"
#include "resource.h"
#include "text_convert.h"

#include <olectl.h>

#include <cmath>

namespace {

// Reports from the stream client's threads, handled on the control's thread.
constexpr UINT WM_FIRE_CONNECTION_STATUS = WM_APP + 10;
constexpr UINT WM_CONNECTION_LOST = WM_APP + 11;
constexpr UINT WM_STREAM_STARTED = WM_APP + 12;
// This message and the next carry heap records and must stay neighbours: FreeQueuedRecords removes
// exactly this range and takes whatever is not a packet for a FrameIoStatus.
constexpr UINT WM_FIRE_NEW_PACKET = WM_APP + 13;   // wParam: media type; lParam: a VARIANT* of ours
constexpr UINT WM_FIRE_EVENT_STATUS = WM_APP + 14; // lParam: a FrameIoStatus* of ours

// Event DISPIDs.
constexpr DISPID kOnConnStatus = 1;
constexpr DISPID kFramePerSec = 2;
constexpr DISPID kOnEvnetStatus = 8;
constexpr DISPID kOnNewPacket = 9;

// An inch is 25.4 mm, and a HIMETRIC unit is 0.01 mm.
constexpr int kHimetricPerInch = 2540;

const wchar_t kNotifyClass[] = L"LiveViewXNotify";
const wchar_t kVideoAreaClass[] = L"LiveViewXVideoArea";

// Null for a status outside 0 to 3; SetConnectionStatus then leaves the displayed text as it was.
const char* StatusText(short status)
{
    static const char* const kTexts[] = {"Connecting...", "Connected!", "Disconnect!", "Connect Fail!"};
    return status >= 0 && status <= 3 ? kTexts[status] : nullptr;
}

const com::OleControl::Identity kIdentity = {
    &CLSID_LiveViewX,    &LIBID_LIVEVIEWXLib,     liveviewx::kTypeLibMajor, liveviewx::kTypeLibMinor,
    &DIID__DLiveViewX,   &DIID__DLiveViewXEvents, &CLSID_LiveViewXPropPage, liveviewx::kMiscStatus,
    liveviewx::kVersion, L"LiveViewX Control",
};

// Packet and I/O status reports still queued for the window hold copies of
// their records; the session has stopped when this runs.
void FreeQueuedRecords(HWND window)
{
    MSG queued;
    while (PeekMessageW(&queued, window, WM_FIRE_NEW_PACKET, WM_FIRE_EVENT_STATUS, PM_REMOVE)) {
        if (queued.message == WM_FIRE_NEW_PACKET) {
            std::unique_ptr<VARIANT> packet(reinterpret_cast<VARIANT*>(queued.lParam));
            // There are two levels to free: VariantClear releases what the packet holds, the
            // unique_ptr the VARIANT around it.
            VariantClear(packet.get());
        } else {
            delete reinterpret_cast<FrameIoStatus*>(queued.lParam);
        }
    }
}

void RegisterWindowClasses(WNDPROC notify)
{
    // The static's initialiser runs once, however many controls are created, and C++ makes a
    // second thread wait for it.
    static bool done = [notify] {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = notify;
        wc.hInstance = com::ModuleInstance();
        wc.lpszClassName = kNotifyClass;
        RegisterClassExW(&wc);
        // The same structure serves the second class, whose black brush keeps the video area black
        // until something draws there.
        wc.lpfnWndProc = DefWindowProcW;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = kVideoAreaClass;
        RegisterClassExW(&wc);
        return true;
    }();
    (void)done;
}

VARIANT BoolVariant(bool b)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BOOL;
    // VARIANT_TRUE is -1, so a C++ true, which converts to 1, must not be stored directly.
    V_BOOL(&v) = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

VARIANT ShortVariant(short s)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I2;
    V_I2(&v) = s;
    return v;
}

VARIANT LongVariant(long l)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = l;
    return v;
}

VARIANT DoubleVariant(double d)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_R8;
    V_R8(&v) = d;
    return v;
}

// The string belongs to the returned VARIANT; clearing that frees it.
VARIANT StringVariant(const std::string& text)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = ToBstr(text);
    return v;
}

} // namespace

CLiveViewXCtrl::CLiveViewXCtrl() : OleControl(kIdentity)
{
    // The callbacks capture this object, so the media part must not outlive it; the destructor
    // resets media_ itself.
    media_ =
        MakeControlMedia({com::ModuleInstance(), view_,
                          [this](const std::string& verb, const std::string& url) { return MediaRequest(verb, url); },
                          [this] { return parameters_; }, [this] { return MediaTalkTarget(); }});
    RegisterWindowClasses(NotifyProcedure);
    // A message-only window, separate from the control's own, so that reports can be posted and
    // timers can run even while the control has no visible window.
    notifyWindow_ =
        CreateWindowExW(0, kNotifyClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, com::ModuleInstance(), nullptr);
    // NotifyProcedure finds the object through this pointer. Messages sent during creation come
    // before it is set and go to DefWindowProcW.
    if (notifyWindow_)
        SetWindowLongPtrW(notifyWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CLiveViewXCtrl::~CLiveViewXCtrl()
{
    // A container that did not close the control leaves its window: it goes
    // while this object is whole.
    if (Window())
        DestroyWindow(Window());
    // The order matters: first the stream ends, then the session, then the media part, and the
    // notify window goes last. Freeing the queued records any earlier would leak a report posted
    // afterwards.
    Disconnect();
    session_.reset();
    // WM_DESTROY clears this handle, so it is still set only if that handling did not run.
    if (videoArea_)
        DestroyWindow(videoArea_);
    media_.reset();
    if (notifyWindow_) {
        FreeQueuedRecords(notifyWindow_);
        DestroyWindow(notifyWindow_);
    }
}

STDMETHODIMP CLiveViewXCtrl::QueryInterface(REFIID riid, void** out)
{
    if (out && riid == IID_IObjectSafety) {
        *out = static_cast<IObjectSafety*>(this);
        AddRef();
        return S_OK;
    }
    return OleControl::QueryInterface(riid, out);
}

// Safe for scripting and for initialisation, whatever the interface: what a
// page can reach is limited by the control itself (liveviewx_connect.cpp).
STDMETHODIMP CLiveViewXCtrl::GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled)
{
    if (!supported || !enabled)
        return E_POINTER;
    IUnknown* unknown = nullptr;
    // The query only finds out whether the control has the interface, and its reference is given
    // back at once. The options are filled in even when hr reports a failure.
    HRESULT hr = QueryInterface(riid, reinterpret_cast<void**>(&unknown));
    if (unknown)
        unknown->Release();
    *supported = *enabled = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    return hr;
}

STDMETHODIMP CLiveViewXCtrl::SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled)
{
    const DWORD kSafe = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    IUnknown* unknown = nullptr;
    if (FAILED(QueryInterface(riid, reinterpret_cast<void**>(&unknown))))
        return E_NOINTERFACE;
    unknown->Release();
    // A bit beyond the two supported ones is refused.
    if (mask & ~kSafe)
        return E_FAIL;
    // A named bit cannot be switched off: with mask 3 and enabled 1 the result is 1, not 3, and
    // the call fails.
    return (mask & enabled) == mask ? S_OK : E_FAIL;
}

// Dispatch members

HRESULT CLiveViewXCtrl::InvokeMember(DISPID id, INVOKEKIND kind, const com::DispatchArgs& args, VARIANT* result)
{
    // Member 36 is a property with parameters, so its get and put go to the switch below with the
    // methods.
    if (kind == INVOKE_PROPERTYGET && id != 36)
        return GetProperty(id, result);
    // The value being put is the last argument.
    if (kind == INVOKE_PROPERTYPUT && id != 36)
        return PutProperty(id, args[args.Count() - 1]);
    switch (id) {
    case 29:
        *result = LongVariant(Connect());
        return S_OK;
    case 30:
        *result =
            ShortVariant(HttpCommand(FromBstr(args.String(0)), FromBstr(args.String(1)), FromBstr(args.String(2))));
        return S_OK;
    // Both ids share the code; the id itself decides whether view_.record turns on or off.
    case 31:
    case 32:
        // StartRecording and StopRecording only store their values.
        view_.autoNaming = args.Bool(1);
        view_.record = id == 31;
        view_.recordFormat = args.Short(0);
        *result = LongVariant(0);
        return S_OK;
    case 33:
        *result = ShortVariant(SaveClientSetting());
        return S_OK;
    case 34:
        view_.snapshotRequested = true;
        view_.SetSnapshotPath(FromBstr(args.String(0)));
        *result = BoolVariant(media_->SaveSnapshot(view_.SnapshotPath()));
        return S_OK;
    case 35:
        *result = LongVariant(Disconnect());
        return S_OK;
    // The get uses no argument. The put takes argument 0 as the preset's name and argument 2, the
    // assigned value, as its index.
    case 36:
        if (kind == INVOKE_PROPERTYGET)
            *result = StringVariant(GetPreSetStr());
        else
            PutPreSetStr(FromBstr(args.String(0)), FromBstr(args.String(2)));
        return S_OK;
    case DISPID_ABOUTBOX:
        AboutBox();
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

HRESULT CLiveViewXCtrl::GetProperty(DISPID id, VARIANT* result)
{
    switch (id) {
    case 1:
        *result = BoolVariant(streamOnTcp_);
        break;
    case 2:
        *result = StringVariant(url_);
        break;
    case 3:
        *result = StringVariant(serverIp_);
        break;
    case 4:
        *result = BoolVariant(recordVideo_);
        break;
    case 5:
        *result = StringVariant(recordVideoPath_);
        break;
    case 6:
        *result = BoolVariant(motionEditMode_);
        break;
    case 7:
        *result = BoolVariant(autoStart_);
        break;
    case 8:
        *result = BoolVariant(autoReconnect_);
        break;
    case 9:
        *result = LongVariant(recordMaxFileSize_);
        break;
    case 10:
        *result = LongVariant(recordMaxFileTimeLength_);
        break;
    case 11:
        *result = BoolVariant(motionEnabled_);
        break;
    case 12:
        *result = StringVariant(userName_);
        break;
    case 13:
        *result = StringVariant(password_);
        break;
    case 14:
        *result = BoolVariant(recordManualNaming_);
        break;
    case 15:
        *result = ShortVariant(httpPort_);
        break;
    case 16:
        *result = BoolVariant(playMute_);
        break;
    case 17:
        *result = DoubleVariant(playVolume_);
        break;
    case 18:
        *result = BoolVariant(forceGdi_);
        break;
    case 19:
        *result = BoolVariant(enableAudioControl_);
        break;
    case 20:
        *result = BoolVariant(clientSettingMode_);
        break;
    case 21:
        *result = StringVariant(magicCode_);
        break;
    case 22:
        *result = BoolVariant(deInterlance_);
        break;
    case 23:
        *result = StringVariant(ptzUrl_);
        break;
    // A constant: the measured rate goes out through the kFramePerSec event instead.
    case 24:
        *result = DoubleVariant(1.0);
        break;
    case 25:
        *result = ShortVariant(videoProtocol_);
        break;
    case 26:
        *result = BoolVariant(true);
        break;
    case 27:
        *result = ShortVariant(connectStatus_);
        break;
    case 28:
        *result = ShortVariant(mediaType_);
        break;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
    return S_OK;
}

// Stores a value and applies it at once where something already runs: in view_, in an existing
// session or through an On...Changed handler. Numbers are read straight from the variant, so the
// value must already have the property's type.
HRESULT CLiveViewXCtrl::PutProperty(DISPID id, const VARIANT& value)
{
    // FrameRate cannot be set.
    if (id == 24)
        return CTL_E_SETNOTSUPPORTED;
    if (id < 1 || id > 28)
        return DISP_E_MEMBERNOTFOUND;
    SetModified();
    // A variant of another type counts as false here, and as an empty string in the next line.
    const bool b = V_VT(&value) == VT_BOOL && V_BOOL(&value) != VARIANT_FALSE;
    const std::string text = V_VT(&value) == VT_BSTR ? FromBstr(V_BSTR(&value)) : std::string();
    switch (id) {
    case 1:
        streamOnTcp_ = b;
        OnStreamOnTcpChanged();
        break;
    case 2:
        url_ = text;
        break;
    case 3:
        serverIp_ = text;
        break;
    case 4:
        recordVideo_ = b;
        view_.record = b;
        // A format chosen earlier by StartRecording is replaced by 0.
        view_.recordFormat = 0;
        break;
    case 5:
        recordVideoPath_ = text;
        view_.SetRecordPath(text);
        break;
    case 6:
        motionEditMode_ = b;
        OnMotionEditModeChanged();
        break;
    case 7:
        autoStart_ = b;
        // Acts as a trigger, not a setting: Connect runs inside the put, whatever its outcome, and
        // the property reads false afterwards.
        if (autoStart_) {
            Connect();
            autoStart_ = false;
        }
        break;
    case 8:
        autoReconnect_ = b;
        break;
    case 9:
        recordMaxFileSize_ = V_I4(&value);
        // Megabytes to bytes: 100 gives 104857600. A long has 32 bits on Windows, so values up to
        // 2047 fit.
        view_.recordMaxFileBytes = recordMaxFileSize_ * 1048576L;
        break;
    case 10:
        recordMaxFileTimeLength_ = V_I4(&value);
        view_.recordMaxSeconds = recordMaxFileTimeLength_;
        break;
    case 11:
        motionEnabled_ = b;
        view_.showMotion = b;
        break;
    case 12:
        userName_ = text;
        // A session that exists gets the name at once. The next Connect writes it again and, on a
        // page, replaces it with the page's own.
        if (session_)
            session_->userName = text;
        break;
    case 13:
        password_ = text;
        if (session_)
            session_->password = text;
        break;
    case 14:
        recordManualNaming_ = b;
        view_.autoNaming = !b;
        break;
    case 15:
        httpPort_ = V_I2(&value);
        break;
    case 16:
        playMute_ = b;
        view_.mute = b;
        break;
    case 17:
        playVolume_ = V_R8(&value);
        // The fraction is dropped, not rounded: 49.9 gives 49.
        view_.volume = static_cast<int>(std::trunc(playVolume_));
        break;
    case 18:
        forceGdi_ = b;
        view_.forceGdi = b;
        break;
    case 19:
        enableAudioControl_ = b;
        OnEnableAudioControlChanged();
        break;
    case 20:
        clientSettingMode_ = b;
        OnClientSettingModeChanged();
        break;
    case 21:
        magicCode_ = text;
        OnMagicCodeChanged();
        break;
    case 22:
        deInterlance_ = b;
        view_.deinterlace = b;
        break;
    case 23:
        ptzUrl_ = text;
        // Setting the property is itself the command: the GET goes out during the put, even if the
        // same text is set again.
        HttpCommand("GET", serverIp_, ptzUrl_);
        break;
    case 25:
        videoProtocol_ = V_I2(&value);
        // Only 1 and 2 settle the transport here. HTTP sets the flag in ConnectRtsp, and the
        // remaining values leave it alone.
        if (session_ && (videoProtocol_ == 2 || videoProtocol_ == 1))
            session_->streamOverTcp = videoProtocol_ == 2 ? 1 : 0;
        break;
    case 26:
        view_.display = b;
        break;
    case 27:
        break; // only marks the control modified
    case 28:
        mediaType_ = V_I2(&value);
        break;
    }
    return S_OK;
}

void CLiveViewXCtrl::OnStreamOnTcpChanged()
{
    if (session_)
        session_->streamOverTcp = streamOnTcp_ ? 1 : 0;
}

void CLiveViewXCtrl::OnMotionEditModeChanged()
{
    RECT before, after;
    // The two rectangles are filled only if this returns true. Without a window just the flag is
    // kept and no editor is shown.
    if (ResizeForAdditions(before, after))
        media_->ShowMotionEditor(motionEditMode_, before, after);
}

void CLiveViewXCtrl::OnEnableAudioControlChanged()
{
    RECT before, after;
    if (ResizeForAdditions(before, after))
        media_->ShowAudioControls(enableAudioControl_, before, after);
}

// Makes room for the editor's panel at the right and the audio strip at the bottom, or takes it
// back. Both sizes are worked out anew from the flags, so switching one leaves the other in place.
bool CLiveViewXCtrl::ResizeForAdditions(RECT& before, RECT& after)
{
    if (!Window())
        return false;
    // This rectangle excludes the additions, so repeated calls do not make the control grow
    // further.
    before = controlRect_;
    // Must be set before the resize, which brings WM_SIZE, where SetControlRect subtracts it. With
    // a control 640 wide and a panel of 100, say, the window becomes 740 and controlRect_ stays at
    // 640.
    added_ = {motionEditMode_ ? kMotionPanelWidth : 0, enableAudioControl_ ? kAudioStripHeight : 0};
    SetControlSize(before.right - before.left + added_.cx, before.bottom - before.top + added_.cy);
    GetClientRect(Window(), &after);
    InvalidateRect(Window(), nullptr, TRUE);
    return true;
}

void CLiveViewXCtrl::SetControlRect(HWND window)
{
    GetClientRect(window, &controlRect_);
    controlRect_.right -= added_.cx;
    controlRect_.bottom -= added_.cy;
}

void CLiveViewXCtrl::SetControlSize(int width, int height)
{
    HDC screen = GetDC(nullptr);
    // The container counts in HIMETRIC: at 96 dots per inch 960 pixels are 10 inches, or 25400.
    SIZEL extent = {MulDiv(width, kHimetricPerInch, GetDeviceCaps(screen, LOGPIXELSX)),
                    MulDiv(height, kHimetricPerInch, GetDeviceCaps(screen, LOGPIXELSY))};
    ReleaseDC(nullptr, screen);
    SetExtent(DVASPECT_CONTENT, &extent);
    IOleInPlaceSite* site = nullptr;
    // Without a window or an in-place site only the extent changes.
    if (!Window() || !ClientSite() ||
        FAILED(ClientSite()->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site))))
        return;
    RECT place;
    GetWindowRect(Window(), &place);
    // The site expects the rectangle in the parent's client coordinates. The top left corner stays
    // where it is; only the size changes.
    MapWindowPoints(nullptr, GetParent(Window()), reinterpret_cast<POINT*>(&place), 2);
    place.right = place.left + width;
    place.bottom = place.top + height;
    site->OnPosRectChange(&place);
    site->Release();
}

void CLiveViewXCtrl::OnClientSettingModeChanged()
{
    // Turning the mode on shows the settings over the control, and OnDraw then paints plain white.
    // Turning it off makes the video area, if there is none yet.
    if (clientSettingMode_) {
        if (Window())
            media_->ShowClientSettings(Window(), controlRect_, MediaKind());
        InvalidateRect(Window(), nullptr, TRUE);
    } else {
        CreateVideoArea();
    }
}

void CLiveViewXCtrl::CreateVideoArea()
{
    // One area at a time: a second call changes nothing until WM_DESTROY has cleared the handle.
    if (videoArea_ || !Window())
        return;
    RECT r;
    GetClientRect(Window(), &r);
    // The margins match the inner black rectangle in OnDraw: 5 at the sides and the bottom, 30 at
    // the top. A client area of 640 by 480 gives 630 by 445.
    videoArea_ = CreateWindowExW(0, kVideoAreaClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, r.left + 5,
                                 r.top + 30, r.right - r.left - 10, r.bottom - r.top - 35, Window(), nullptr,
                                 com::ModuleInstance(), nullptr);
    view_.videoArea = videoArea_;
}

// A named function: the dialog procedure's calling convention is not the
// default one on 32-bit Windows, which a lambda cannot take.
static INT_PTR CALLBACK AboutProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

void CLiveViewXCtrl::AboutBox()
{
    DialogBoxParamW(com::ModuleInstance(), MAKEINTRESOURCEW(IDD_ABOUTBOX_LIVEVIEWX), Window(), AboutProcedure, 0);
}

// The session

void CLiveViewXCtrl::OnClientSiteChanged()
{
    // The site is null when the container lets go of the control; the address found before is then
    // kept.
    if (ClientSite())
        FindPageAddress();
}

// Takes the display name of the container's moniker as the page's address. Without a moniker
// pageAddressKnown_ stays as it was, false at a desktop host, and RequestAllowed then accepts
// whatever host is named.
void CLiveViewXCtrl::FindPageAddress()
{
    IMoniker* moniker = nullptr;
    if (FAILED(ClientSite()->GetMoniker(OLEGETMONIKER_TEMPFORUSER, OLEWHICHMK_CONTAINER, &moniker)) || !moniker)
        return;
    IBindCtx* context = nullptr;
    LPOLESTR name = nullptr;
    if (SUCCEEDED(CreateBindCtx(0, &context)) && SUCCEEDED(moniker->GetDisplayName(context, nullptr, &name)) && name) {
        // A page whose address names no host may reach no device.
        pageAddressKnown_ = true;
        // After a failed split page_ is emptied, so no part of an unusable address can count as
        // the host.
        if (!device_reply::SplitPageAddress(FromWide(name), page_))
            page_ = device_reply::PageAddress();
        // The name was allocated by COM and belongs to the caller.
        CoTaskMemFree(name);
    }
    if (context)
        context->Release();
    moniker->Release();
}

// Runs when the window is created or at the first Connect, whichever comes first, and blocks while
// the device is asked. It returns true in every case.
bool CLiveViewXCtrl::EnsureSession()
{
    if (session_)
        return true;
    // The device's codec type decides between RTSP and the HTTP pulls.
    HttpCommand("GET", pageAddressKnown_ ? page_.host : serverIp_,
                std::string("/kivo-cgi/") + device_reply::kCodecTypePath);
    // The kind is handed over only here, after the request above has had its chance to store it.
    // If the device did not answer, the value already in parameters_ is used.
    session_ = std::make_unique<CStreamSession>(this, MediaKind(), *this);
    // The whole condition stands before the '?': protocol 2 means TCP, 1 rules it out, and with
    // another value StreamOnTcp decides.
    session_->streamOverTcp = videoProtocol_ == 2 || (streamOnTcp_ && videoProtocol_ != 1) ? 1 : 0;
    for (auto& enabled : view_.motionWindowEnabled)
        enabled = false;
    return true;
}

uint16_t CLiveViewXCtrl::MediaKind() const { return parameters_.mediaKind; }

void CLiveViewXCtrl::SetConnectionStatus(short status)
{
    connectStatus_ = status;
    if (const char* text = StatusText(status)) {
        if (session_)
            session_->Manager().SetDisplayText(text);
    }
    InvalidateStatusLine();
    PostMessageW(notifyWindow_, WM_FIRE_CONNECTION_STATUS, static_cast<WPARAM>(status), 0);
}

// Called on the session's and the pulls' threads: the status is kept at
// once; events and the disconnect of a lost connection run on the control's
// own thread, where the container expects them, with copies of the records.
int SessionEventCallback(void* control, int type, int argument, int, intptr_t record)
{
    auto* self = static_cast<CLiveViewXCtrl*>(control);
    if (!self)
        return 0;
    switch (type) {
    case kReportRedraw:
        self->InvalidateStatusLine();
        break;
    case kReportStatus:
        // Here the record is the status number itself, not a pointer.
        self->SetConnectionStatus(static_cast<short>(record));
        break;
    case kReportConnectionLost:
        PostMessageW(self->notifyWindow_, WM_CONNECTION_LOST, 0, 0);
        break;
    case kReportPacket:
        if (auto* packet = reinterpret_cast<VARIANT*>(record)) {
            // The packet belongs to the sender, so a copy is posted. The message owns that copy
            // only once the post has succeeded, hence the release; otherwise it is cleared and
            // freed here.
            auto copy = std::make_unique<VARIANT>();
            VariantInit(copy.get());
            if (SUCCEEDED(VariantCopy(copy.get(), packet)) &&
                PostMessageW(self->notifyWindow_, WM_FIRE_NEW_PACKET, static_cast<WPARAM>(argument),
                             reinterpret_cast<LPARAM>(copy.get())))
                copy.release();
            else
                VariantClear(copy.get());
        }
        break;
    case kReportIoStatus:
        if (const auto* io = reinterpret_cast<const FrameIoStatus*>(record)) {
            // The same handover as for a packet: if the post fails, the unique_ptr frees the copy.
            auto copy = std::make_unique<FrameIoStatus>(*io);
            if (PostMessageW(self->notifyWindow_, WM_FIRE_EVENT_STATUS, 0, reinterpret_cast<LPARAM>(copy.get())))
                copy.release();
        }
        break;
    default:
        break;
    }
    return 1;
}

std::unique_ptr<IMediaRenderer> CLiveViewXCtrl::CreateVideoWindow(CStreamManager& manager, bool jpeg)
{
    return media_->CreateVideoWindow(manager, jpeg, videoArea_);
}

std::unique_ptr<IMediaRenderer> CLiveViewXCtrl::CreateAudioPlayer(CStreamManager& manager)
{
    return media_->CreateAudioPlayer(manager);
}

// Posted, because a timer must be set by the thread that owns its window.
void CLiveViewXCtrl::StreamStarted() { PostMessageW(notifyWindow_, WM_STREAM_STARTED, 0, 0); }

// Window, painting, timers

void CLiveViewXCtrl::InvalidateStatusLine()
{
    HWND window = Window();
    // InvalidateRect with a null window would repaint every window on the screen.
    if (!window)
        return;
    // The whole width: with the editor's panel open the status text stands
    // right of the control's own rectangle.
    RECT line = controlRect_;
    line.right += added_.cx;
    // The top twelfth of the control: a height of 480 gives 40.
    line.bottom = line.top + (controlRect_.bottom - controlRect_.top) / 12;
    InvalidateRect(window, &line, FALSE);
}

LRESULT CLiveViewXCtrl::WindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT handled = 0;
    // The media part sees each message first; one it handles goes no further, not even to the base
    // class.
    if (media_->HandleMessage(window, message, wParam, lParam, handled))
        return handled;
    switch (message) {
    case WM_CREATE:
        SetControlRect(window);
        EnsureSession();
        media_->WindowCreated(window);
        return 0;
    case WM_SIZE:
        SetControlRect(window);
        break;
    case WM_ERASEBKGND:
        // OnDraw fills the areas itself, so an erase beforehand would only cause flicker.
        return TRUE;
    case WM_DESTROY:
        media_->WindowDestroying(window);
        // Windows would destroy the child in any case. Doing it here clears both copies of the
        // handle, and CreateVideoArea can make a new area in a later window.
        if (videoArea_) {
            DestroyWindow(videoArea_);
            videoArea_ = nullptr;
            view_.videoArea = nullptr;
        }
        break;
    default:
        break;
    }
    return OleControl::WindowMessage(window, message, wParam, lParam);
}

LRESULT CALLBACK CLiveViewXCtrl::NotifyProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<CLiveViewXCtrl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_FIRE_CONNECTION_STATUS:
        self->FireEvent(kOnConnStatus, {ShortVariant(static_cast<short>(wParam))});
        return 0;
    case WM_FIRE_NEW_PACKET: {
        // Takes back the ownership that the posting thread released.
        std::unique_ptr<VARIANT> packet(reinterpret_cast<VARIANT*>(lParam));
        VARIANT reference;
        VariantInit(&reference);
        // Listeners get the packet by reference, without another copy, and only until FireEvent
        // returns. The reference owns nothing, so just the packet is cleared.
        V_VT(&reference) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(&reference) = packet.get();
        self->FireEvent(kOnNewPacket, {ShortVariant(static_cast<short>(wParam)), reference});
        VariantClear(packet.get());
        return 0;
    }
    case WM_FIRE_EVENT_STATUS: {
        // Each I/O item's second value.
        std::unique_ptr<FrameIoStatus> io(reinterpret_cast<FrameIoStatus*>(lParam));
        self->FireEvent(kOnEvnetStatus,
                        {BoolVariant(io->videoLoss != 0), BoolVariant(io->networkFailure != 0),
                         ShortVariant(io->digitalInput[0][1]), ShortVariant(io->digitalInput[1][1]),
                         ShortVariant(io->digitalOutput[0][1]), ShortVariant(io->digitalOutput[1][1]),
                         ShortVariant(io->powerInput[0][1]), ShortVariant(io->powerInput[1][1])});
        return 0;
    }
    case WM_CONNECTION_LOST:
        self->Disconnect();
        // The mark is cleared only after Disconnect, so it stands while the old connection is
        // taken down.
        if (self->session_)
            self->session_->ClearConnectionLost();
        return 0;
    case WM_STREAM_STARTED:
        // Setting the same id again restarts the timer and does not add a second one.
        SetTimer(window, kFrameRateTimer, 1000, nullptr);
        return 0;
    case WM_TIMER:
        // Auto connect is meant for pages and holds off while the settings are shown. Its timer
        // runs on until Connect kills it, so the attempt is repeated each second.
        if (wParam == kFrameRateTimer)
            self->OnFrameRateTimer();
        else if (wParam == kAutoConnectTimer && self->pageAddressKnown_ && !self->clientSettingMode_)
            self->Connect();
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

void CLiveViewXCtrl::OnFrameRateTimer()
{
    // The exchange reads and clears the count in one step, so a frame drawn on another thread at
    // that moment goes into the next sample and is not lost.
    unsigned rate = frameRate_.Sample(view_.framesDrawn.exchange(0), GetTickCount(), view_.maxFrameRate);
    FireEvent(kFramePerSec, {DoubleVariant(rate)});
}

// Paints from back to front: the plain areas, then what the media part draws, then the two texts
// on top.
void CLiveViewXCtrl::OnDraw(HDC dc, const RECT& bounds)
{
    if (clientSettingMode_) {
        FillRect(dc, &bounds, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        return;
    }
    // The control's own rectangle: the bounds without the panel and the strip.
    const RECT r = {bounds.left, bounds.top, bounds.right - added_.cx, bounds.bottom - added_.cy};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RECT frame = {r.left, r.top + kStatusLineHeight, r.right, r.bottom};
    FillRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    // Leaves a gray frame around the picture area. The variable must go on naming the rectangle
    // filled last, because the texts below are placed by it.
    RECT filledLast = {r.left + 5, r.top + 30, r.right - 5, r.bottom - 5};
    FillRect(dc, &filledLast, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // The strip takes the full width and the panel only the control's height. With both open the
    // panel is filled last, and the texts move there.
    if (added_.cy > 0) {
        filledLast = {r.left, r.bottom, bounds.right, bounds.bottom};
        FillRect(dc, &filledLast, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    if (added_.cx > 0) {
        filledLast = {r.right, r.top, bounds.right, r.bottom};
        // The window class's own brush makes the panel match the window; without a window or a
        // brush the button colour is used.
        HBRUSH panel = Window() ? reinterpret_cast<HBRUSH>(GetClassLongPtrW(Window(), GCLP_HBRBACKGROUND)) : nullptr;
        FillRect(dc, &filledLast, panel ? panel : GetSysColorBrush(COLOR_BTNFACE));
    }
    media_->Paint(dc, r, bounds);

    // The texts move with the panel or the strip: the status at the right of
    // the area filled last, the info text at its left.
    std::string status = session_ ? session_->Manager().DisplayText() : "";
    // Before a session exists, or while its manager has no text, the last status speaks for
    // itself.
    if (status.empty() && StatusText(connectStatus_))
        status = StatusText(connectStatus_);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    // With a width of 640 and nothing added, the last rectangle runs from 5 to 635: the status
    // starts at 495 and the info text at 5.
    TextOutA(dc, filledLast.right - 140, r.top + 5, status.c_str(), static_cast<int>(status.size()));
    TextOutA(dc, filledLast.left, r.top + 5, infoText_.c_str(), static_cast<int>(infoText_.size()));
    // The device context belongs to the caller, so the background mode goes back to its default.
    SetBkMode(dc, OPAQUE);
}
