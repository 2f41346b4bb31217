#pragma once
// The viewer control: its properties, methods and events, the stream
// session it drives, its painting, window messages and timers.

// The stream client first: its sockets header must precede windows.h.
#include "http_media_pull.h"
#include "stream_session.h"

#include "com/ole_control.h"
#include "control_media.h"
#include "device_reply.h"
#include "frame_rate_meter.h"
#include "view_state.h"

#include <objsafe.h>

#include <atomic>
#include <memory>
#include <string>

// The stream session's reports to the control (registered with the stream
// manager, called on the session's threads): type 0 redraw, 2 status,
// 3 connection lost, 4 a packet (argument: its media type; record: a
// VARIANT*), 5 the I/O status (record: a FrameIoStatus*). A record is read
// during the call only. 1, or 0 when control is null.
int SessionEventCallback(void* control, int type, int argument, int extra, intptr_t record);

class CLiveViewXCtrl : public com::OleControl, public IObjectSafety, public IStreamHost {
public:
    // Connection status codes and their texts.
    enum Status : short { kConnecting = 0, kConnected = 1, kDisconnected = 2, kConnectFailed = 3 };
    static constexpr int kStatusLineHeight = 25;
    static constexpr UINT kFrameRateTimer = 3;
    static constexpr UINT kAutoConnectTimer = 5;
    static constexpr DWORD kParameterWaitMs = 10000;
    static constexpr DWORD kCookieWaitMs = 10000;
    static constexpr size_t kMaxReply = 80000;
    static constexpr unsigned kRequestTimeoutMs = 5000;

    CLiveViewXCtrl();

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return OleControl::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return OleControl::Release(); }

    // IObjectSafety
    STDMETHODIMP GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) override;
    STDMETHODIMP SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override;

private:
    ~CLiveViewXCtrl() override;

    // Dispatch members (liveviewx_ctrl.cpp: properties; liveviewx_connect.cpp: the rest).
    HRESULT InvokeMember(DISPID id, INVOKEKIND kind, const com::DispatchArgs& args, VARIANT* result) override;
    HRESULT GetProperty(DISPID id, VARIANT* result);
    HRESULT PutProperty(DISPID id, const VARIANT& value);
    long Connect();
    long Disconnect();
    short HttpCommand(const std::string& sendType, const std::string& serverIp, const std::string& urlString);
    // The media's requests (motion editor): to the page's host, else ServerIP.
    HttpReply MediaRequest(const std::string& verb, const std::string& urlString);
    // Talk: the page's host with the page's login, else ServerIP with the properties'.
    TalkTarget MediaTalkTarget();
    std::string GetPreSetStr();
    void PutPreSetStr(const std::string& secName, const std::string& value);
    short SaveClientSetting();
    void AboutBox();

    // Property notifications.
    void OnStreamOnTcpChanged();
    void OnMotionEditModeChanged();
    void OnEnableAudioControlChanged();
    // Grows or shrinks the control for the editor's panel and the audio
    // strip; false without a window. before: the control without them.
    bool ResizeForAdditions(RECT& before, RECT& after);
    // Asks the container for a new size in pixels (the extent, then the
    // in-place site's position change, which moves the window).
    void SetControlSize(int width, int height);
    void SetControlRect(HWND window);
    void OnClientSettingModeChanged();
    void OnMagicCodeChanged();

    // Window, painting, timers.
    LRESULT WindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnDraw(HDC dc, const RECT& bounds) override;
    void OnClientSiteChanged() override;
    static LRESULT CALLBACK NotifyProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnFrameRateTimer();
    void InvalidateStatusLine();
    void CreateVideoArea();

    // The session and what the control learns at its creation.
    bool EnsureSession();
    uint16_t MediaKind() const;
    void FindPageAddress();
    void SetConnectionStatus(short status);
    friend int SessionEventCallback(void* control, int type, int argument, int extra, intptr_t record);
    // The stream manager's callback carries an int, which holds no record.
    static void ManagerReport(void* control, int type, int argument, int extra, int value)
    {
        if (type != kReportPacket && type != kReportIoStatus)
            SessionEventCallback(control, type, argument, extra, value);
    }

    // IStreamHost: the stream client's renderers and timer.
    std::unique_ptr<IMediaRenderer> CreateVideoWindow(CStreamManager& manager, bool jpeg) override;
    std::unique_ptr<IMediaRenderer> CreateAudioPlayer(CStreamManager& manager) override;
    void StreamStarted() override;

    // Connecting (liveviewx_connect.cpp).
    std::string DeviceAddress() const;
    bool RequestAllowed(const std::string& host) const;
    long ConnectHttpPulls(int mediaOption);
    long ConnectRtsp(int mediaOption, int protocolOption);

    // Properties kept as plain values.
    bool streamOnTcp_ = false;
    std::string url_ = "127.0.0.1";
    std::string serverIp_;
    bool recordVideo_ = false;
    std::string recordVideoPath_;
    bool motionEditMode_ = false;
    bool autoStart_ = false;
    bool autoReconnect_ = false;
    long recordMaxFileSize_ = 0;
    long recordMaxFileTimeLength_ = 0;
    bool motionEnabled_ = false;
    std::string userName_;
    std::string password_;
    bool recordManualNaming_ = false;
    short httpPort_ = 0;
    bool playMute_ = false;
    double playVolume_ = 0.0;
    bool forceGdi_ = false;
    bool enableAudioControl_ = false;
    bool clientSettingMode_ = false;
    std::string magicCode_;
    bool deInterlance_ = false;
    std::string ptzUrl_;
    short videoProtocol_ = 0;
    short mediaType_ = -1;

    // The hosting page.
    device_reply::PageAddress page_;
    bool pageAddressKnown_ = false;
    std::string pageUserName_, pagePassword_;

    // Device parameters (the fetch thread fills a copy of its own).
    device_reply::DeviceParameters parameters_;

    // Connection.
    std::atomic<short> connectStatus_{kDisconnected};
    std::string infoText_;
    std::unique_ptr<CStreamSession> session_;
    bool sessionStarted_ = false; // Start ran since the last Disconnect
    std::unique_ptr<CHttpMediaPull> videoPull_, audioPull_;
    std::string sessionCookie_;

    FrameRateMeter frameRate_;

    ViewState view_;
    std::unique_ptr<IControlMedia> media_;
    HWND notifyWindow_ = nullptr; // on the creating thread: timers and reports from other threads
    HWND videoArea_ = nullptr;
    // The control's client rectangle without what the editor's panel and the
    // audio strip add (added_).
    RECT controlRect_{};
    SIZE added_{0, 0};
};
