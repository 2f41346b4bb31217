// Connecting to the device, its parameters and the HTTP commands.
#include "liveviewx_ctrl.h"

#include "http_request.h"
#include "registry_settings.h"

#include "com/module_state.h"

#include <cstdio>
#include <thread>

using namespace device_reply;

namespace {

const std::string kCgi = "/kivo-cgi/";

// Where and as whom a request goes.
struct DeviceTarget {
    std::string host;
    unsigned short port;
    std::string userName, password;
};

// One request: GET of the path, or POST of the path up to its first '?'
// with the rest as the form body. No request for another verb or a path
// that cannot stand in a request line.
HttpReply DeviceRequest(const DeviceTarget& target, const std::string& verb, const std::string& urlString)
{
    HttpRequest request;
    request.verb = verb;
    request.host = target.host;
    request.port = target.port;
    request.userName = target.userName;
    request.password = target.password;
    request.object = SafeRequestPath(urlString);
    if (request.object.empty() || target.host.empty())
        return HttpReply();
    if (verb == "POST") {
        size_t question = request.object.find('?');
        if (question != std::string::npos) {
            // The path keeps its '?': "a.cgi?x=1" is posted to "a.cgi?" with the body "x=1". A '?'
            // at the very end gives an empty body.
            request.body = request.object.substr(question + 1);
            request.object.erase(question + 1);
        }
    } else if (verb != "GET") {
        return HttpReply();
    }
    return SendHttpRequest(request, CLiveViewXCtrl::kMaxReply, CLiveViewXCtrl::kRequestTimeoutMs);
}

// Both tests are needed: a body that breaks off turns sent false while status may still be 200.
bool Answered(const HttpReply& reply) { return reply.sent && reply.status == 200; }

// The parameter fetch of one Connect. The thread owns a reference: a fetch
// that Connect gave up on ends by itself and touches nothing of the control.
struct ParameterFetch {
    // Manual reset: once set, the event stays set, whether or not Connect is waiting at that
    // moment.
    ParameterFetch() : done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    // Runs with the last shared_ptr, so neither the thread's SetEvent nor Connect's wait can meet
    // a closed handle.
    ~ParameterFetch() { CloseHandle(done); }
    ParameterFetch(const ParameterFetch&) = delete;
    ParameterFetch& operator=(const ParameterFetch&) = delete;

    HANDLE done;
    DeviceTarget target;
    // Starts as a copy of the control's parameters. Only the thread writes it until done is set,
    // and Connect reads it only after that, which is why it has no lock.
    DeviceParameters result;
};

// Every path is asked. A refused login, an error page or no reply holds no
// parameters: the ones it would have given keep their values.
void FetchParameters(std::shared_ptr<ParameterFetch> fetch)
{
    for (const char* path : kParameterPaths) {
        HttpReply reply = DeviceRequest(fetch->target, "GET", kCgi + path);
        if (Answered(reply))
            StoreReply(kCgi + path, reply.body, fetch->result);
    }
    // Comes after the last StoreReply, because Connect copies the result as soon as its wait ends.
    SetEvent(fetch->done);
    // Gives back the server lock that Connect took for this thread.
    com::LockServer(false);
}

// An RTSP port and access names the device sent: a port number, and a
// plain path segment.
bool ValidPort(const std::string& port)
{
    // The value counts only if the length and digit tests hold too: "+80" fails on its sign, while
    // "70000" passes both and fails the range.
    long value = DecimalValue(port);
    return !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos &&
        value >= 1 && value <= 65535;
}

bool ValidAccessName(const std::string& name)
{
    // A name that encoding would change is refused, so one that passes can go into an address as
    // it stands.
    return !name.empty() && name.size() <= 64 && PercentEncode(name) == name;
}

void Trace(const char* line) { OutputDebugStringA(line); }

} // namespace

std::string CLiveViewXCtrl::DeviceAddress() const { return pageAddressKnown_ ? page_.host : serverIp_; }

// A page reaches only the host it came from; a desktop host (no page) any
// address it names.
bool CLiveViewXCtrl::RequestAllowed(const std::string& host) const
{
    // If the page's address named no host, page_.host is empty and every request is refused.
    if (pageAddressKnown_)
        return !page_.host.empty() && SameHost(host, page_.host);
    return !host.empty();
}

// Blocks the calling thread until the reply or a timeout, and returns 0 in every case. Results
// arrive by way of parameters_, so a caller that must notice a failure has to clear the field
// first, as GetPreSetStr does.
short CLiveViewXCtrl::HttpCommand(const std::string& sendType, const std::string& serverIp,
                                  const std::string& urlString)
{
    // A port in the page's address replaces the property's value for good. Stored as a short,
    // 40000 becomes -25536; the cast to unsigned short below turns it back into 40000.
    if (page_.port != 0)
        httpPort_ = static_cast<short>(page_.port);
    if (!RequestAllowed(serverIp))
        return 0;
    DeviceTarget target = {serverIp, static_cast<unsigned short>(httpPort_), userName_, password_};
    HttpReply reply = DeviceRequest(target, sendType, urlString);
    if (!Answered(reply))
        return 0;
    // A snapshot is a picture, not parameters: it goes to a file named after the local time and
    // never reaches StoreReply. fopen creates no folder, so without the folder nothing is written.
    if (urlString == kCgi + "getSnapShot.cgi") {
        SYSTEMTIME now;
        GetLocalTime(&now);
        char name[MAX_PATH];
        snprintf(name, sizeof name, "c:\\AVITest\\%d_%d_%d_%d_%d_%d.jpg", now.wYear, now.wMonth, now.wDay, now.wHour,
                 now.wMinute, now.wSecond);
        if (FILE* file = fopen(name, "wb")) {
            fwrite(reply.body.data(), 1, reply.body.size(), file);
            fclose(file);
        }
        return 0;
    }
    StoreReply(urlString, reply.body, parameters_);
    return 0;
}

// The request function that the constructor hands to the media part. Unlike HttpCommand it takes
// no host from its caller and returns the reply without storing it.
HttpReply CLiveViewXCtrl::MediaRequest(const std::string& verb, const std::string& urlString)
{
    const std::string host = pageAddressKnown_ ? page_.host : serverIp_;
    if (page_.port != 0)
        httpPort_ = static_cast<short>(page_.port);
    if (!RequestAllowed(host))
        return HttpReply();
    return DeviceRequest({host, static_cast<unsigned short>(httpPort_), userName_, password_}, verb, urlString);
}

// On a page the credentials are those decoded from the magic code, the same choice Connect makes
// for the stream.
TalkTarget CLiveViewXCtrl::MediaTalkTarget()
{
    if (page_.port != 0)
        httpPort_ = static_cast<short>(page_.port);
    if (pageAddressKnown_)
        return {page_.host, static_cast<uint16_t>(httpPort_), pageUserName_, pagePassword_};
    return {serverIp_, static_cast<uint16_t>(httpPort_), userName_, password_};
}

// Returns -1 when the connection cannot be set going. A 0 does not yet mean a picture: what
// becomes of an RTSP stream is told later through the status events. The parameters must be
// fetched before the last step, since the codec kind among them chooses between HTTP pulls and
// RTSP.
long CLiveViewXCtrl::Connect()
{
    // A connection that runs is ended first.
    if (videoPull_ || audioPull_ || sessionStarted_)
        Disconnect();

    int mediaOption = 0, protocolOption = 0;
    {
        // Read on each call, so a changed option takes effect at the next Connect.
        CRegistry settings(HKEY_CURRENT_USER, "Software\\Nuvra");
        settings.Load();
        mediaOption = settings.ReadNumber("clientsetting\\videooption");
        protocolOption = settings.ReadNumber("clientsetting\\protocoloption");
    }

    EnsureSession();
    // The timer repeats every second, and each tick would end this connection and start another.
    if (pageAddressKnown_)
        KillTimer(notifyWindow_, kAutoConnectTimer);
    const std::string address = DeviceAddress();
    // Set afresh each time, because ConnectRtsp extends this plain host into a full stream
    // address.
    session_->serverAddress = address;
    if (!session_->ConnectionLost() && Window()) {
        view_.editorNotifyWindow = Window();
        view_.lastSiblingWindow = ::GetWindow(Window(), GW_HWNDLAST);
    }

    // The device's parameters, asked with the credentials the stream will use.
    const std::string& user = pageAddressKnown_ ? pageUserName_ : userName_;
    const std::string& password = pageAddressKnown_ ? pagePassword_ : password_;
    auto fetch = std::make_shared<ParameterFetch>();
    fetch->target = {address, static_cast<unsigned short>(page_.port ? page_.port : httpPort_), user, password};
    fetch->result = parameters_;
    // Taken before the thread starts, so that the release at its end cannot come first.
    com::LockServer(true);
    std::thread(FetchParameters, fetch).detach();
    // On a timeout the thread may still be writing its result, so nothing is read from it here;
    // the control keeps its old parameters.
    if (WaitForSingleObject(fetch->done, kParameterWaitMs) != WAIT_OBJECT_0) {
        SetConnectionStatus(kConnectFailed);
        Disconnect();
        return -1;
    }
    parameters_ = fetch->result;

    // The frame rate timer passes this to the meter as the cap of the reported rate.
    view_.maxFrameRate = MaxFrameRate(parameters_.maxFrameCode, parameters_.videoStandard);
    view_.showMotion = parameters_.showAlert != 0;
    for (int i = 0; i < 3; ++i)
        view_.motionWindowEnabled[i] = parameters_.windowEnabled[i] != 0;
    session_->userName = user;
    session_->password = password;
    infoText_ = parameters_.imprintTimestamp == 1 ? parameters_.imprintText : "";

    if (parameters_.mediaKind == kCodecMjpegHttp)
        return ConnectHttpPulls(mediaOption);
    return ConnectRtsp(mediaOption, protocolOption);
}

// Media option 0 starts both pulls, 1 only video and 2 only audio. Video goes first because the
// audio pull may need its cookie.
long CLiveViewXCtrl::ConnectHttpPulls(int mediaOption)
{
    CStreamManager& manager = session_->Manager();
    manager.SetCallback(this, ManagerReport);
    manager.httpPort = static_cast<uint16_t>(page_.port ? page_.port : httpPort_);
    std::string cookieLine;
    if (mediaOption == 0 || mediaOption == 1) {
        videoPull_ = std::make_unique<CHttpMediaPull>(session_->serverAddress, *this, CHttpMediaPull::kVideo, manager);
        // Reset before the pull runs; an answer left from an earlier connection would end the wait
        // below at once.
        manager.AnswerEvent().Reset();
        videoPull_->Start();
        videoPull_->CreateRenderer();
        videoPull_->SetCredentials(session_->userName, session_->password);
        if (videoPull_->Resume()) {
            // The device's session cookie comes with its first answer.
            DWORD waited = 0;
            // Waiting in steps of two seconds lets a pull that has gone inactive end Connect
            // before the full cookie wait is over.
            while (!manager.AnswerEvent().Wait(2000)) {
                waited += 2000;
                if (!videoPull_->Active())
                    return -1;
                if (waited >= kCookieWaitMs) {
                    SetConnectionStatus(kConnectFailed);
                    Disconnect();
                    return -1;
                }
                Sleep(10);
            }
            cookieLine = videoPull_->CookieLine();
        }
    }
    if (mediaOption == 0 || mediaOption == 2) {
        audioPull_ = std::make_unique<CHttpMediaPull>(session_->serverAddress, *this, CHttpMediaPull::kAudio, manager);
        audioPull_->Start();
        audioPull_->CreateRenderer();
        audioPull_->SetCredentials(session_->userName, session_->password);
        // With both pulls the audio request carries the video's session cookie. The line is empty
        // if the video pull did not resume, and audio alone sends none.
        if (mediaOption == 0)
            audioPull_->SetCookieLine(cookieLine);
        audioPull_->Resume();
    }
    // The pulls start the timer here; an RTSP session does it through StreamStarted.
    SetTimer(notifyWindow_, kFrameRateTimer, 1000, nullptr);
    return 0;
}

long CLiveViewXCtrl::ConnectRtsp(int mediaOption, int protocolOption)
{
    // A protocol set by the container wins. Otherwise the stored options 0 to 3 become 1 to 4, so
    // option 2 gives 3, HTTP; another number leaves 0, which adds nothing to the address.
    if (videoProtocol_ == 0)
        videoProtocol_ = protocolOption >= 0 && protocolOption <= 3 ? static_cast<short>(protocolOption + 1) : 0;
    // A media type of -1 means that none was set, so the stored option holds.
    if (mediaType_ != -1)
        mediaOption = mediaType_;
    CStreamSession& session = *session_;
    session.videoOnly = mediaOption == 1;
    session.audioOnly = mediaOption == 2;
    // The transport is added below: "Door" with both media over TCP ends as "Door(AV-TCP)".
    infoText_ += mediaOption == 1 ? "(V-" : mediaOption == 2 ? "(A-" : "(AV-";
    if (session.serverAddress.empty())
        return -1;

    const DeviceParameters& p = parameters_;
    // UDP and TCP share one access name.
    const std::string& accessName = videoProtocol_ == 3 ? p.httpAccessName
        : videoProtocol_ == 4                           ? p.multicastAccessName
                                                        : p.udpAccessName;
    // Names from the device go into the stream's address: garbage ends here.
    if (videoProtocol_ >= 1 && videoProtocol_ <= 4 &&
        (!ValidAccessName(accessName) || (videoProtocol_ != 3 && !ValidPort(p.rtspPort)))) {
        SetConnectionStatus(kConnectFailed);
        Disconnect();
        return -1;
    }
    // HTTP makes no use of this, which is why the test above asks for a valid RTSP port only for
    // the other protocols. Host "cam", port "554" and name "live" give "cam:554/live".
    const std::string hostAndPort = session.serverAddress + ":" + p.rtspPort;
    switch (videoProtocol_) {
    case 1:
        infoText_ += "UDP)";
        session.serverAddress = hostAndPort + "/" + accessName;
        break;
    case 2:
        session.streamOverTcp = 1;
        infoText_ += "TCP)";
        session.serverAddress = hostAndPort + "/" + accessName;
        session.Manager().SetTcpFlag(1);
        break;
    case 3:
        session.serverAddress += kCgi + accessName;
        session.Manager().httpPort = static_cast<uint16_t>(page_.port ? page_.port : httpPort_);
        session.streamOverTcp = 1;
        infoText_ += "HTTP)";
        session.Manager().SetTcpFlag(1);
        break;
    case 4:
        session.serverAddress = hostAndPort + "/" + accessName;
        infoText_ += "Multicast)";
        break;
    default:
        break;
    }
    // In place before Start, so that the first reports already have a receiver.
    session.Manager().SetCallback(this, ManagerReport);
    // Posted before Start, so the container hears of it ahead of a status that the session's
    // threads report.
    SetConnectionStatus(kConnecting);
    sessionStarted_ = session.Start();
    return 0;
}

// May be called when nothing runs, as the destructor does. If media_->Disconnecting() says no, it
// returns -1 with the pulls already gone but the session and the status untouched.
long CLiveViewXCtrl::Disconnect()
{
    // Each renderer goes while its pull still exists, and the pull is freed only after Stop and
    // Close.
    for (auto* pull : {&videoPull_, &audioPull_}) {
        if (*pull) {
            (*pull)->DestroyRenderer();
            (*pull)->Stop();
            (*pull)->Close();
            pull->reset();
        }
    }
    Trace("[Disconnect]1-1");
    infoText_.clear();
    if (!media_->Disconnecting())
        return -1;
    Trace("[Disconnect]1-2");
    // Without a started RTSP session the status is set here. A started one is shut down instead,
    // and this function sets no status for it.
    if (parameters_.mediaKind == kCodecMjpegHttp || !sessionStarted_) {
        SetConnectionStatus(kDisconnected);
    } else {
        Trace("[Disconnect]1-3");
        session_->Shutdown();
        sessionStarted_ = false;
    }
    Trace("[Disconnect]1-4");
    return 0;
}

std::string CLiveViewXCtrl::GetPreSetStr()
{
    // Cleared first, so that a failed request cannot return an older list.
    parameters_.presetReply.clear();
    HttpCommand("POST", serverIp_, kCgi + kPresetNamesPath);
    return JoinedValues(parameters_.presetReply);
}

// Both values are encoded so that they cannot break up the query: "a&b" goes out as "a%26b".
void CLiveViewXCtrl::PutPreSetStr(const std::string& secName, const std::string& value)
{
    HttpCommand("GET", serverIp_,
                kCgi + "setPreset.cgi?addpreset=" + PercentEncode(secName) + "&PresetIndex=" + PercentEncode(value));
}

void CLiveViewXCtrl::OnMagicCodeChanged()
{
    // On a page, setting the code also starts the connection, but a second later by timer: the
    // property call returns first, and properties set in the meantime still count.
    DecodeMagicCode(magicCode_, pageUserName_, pagePassword_);
    if (pageAddressKnown_)
        SetTimer(notifyWindow_, kAutoConnectTimer, 1000, nullptr);
}

// Returns 0 whether or not anything was saved; only the message box tells the difference.
short CLiveViewXCtrl::SaveClientSetting()
{
    if (media_->SaveClientSettings())
        MessageBoxW(Window(), L"Save OK", L"Info", MB_OK);
    return 0;
}
