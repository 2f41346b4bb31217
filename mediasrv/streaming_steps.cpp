// The streaming objects of mediasrv and their start and stop steps. Steps whose
// objects are not part of the program yet succeed without doing anything.
#include "streaming_steps.h"

#include "channel_session.h"
#include "media_handoff.h"
#include "mjpeg_server_session.h"
#include "rtsp_server.h"
#include "store_view.h"

#include <cstdio>
#include <memory>

namespace mediasrv {
namespace {

constexpr char kCodecDevice[] = "/dev/vcodec";
constexpr unsigned kCodecChip = 0;

// Declared in this order so that at exit the server goes first: its sessions
// use the users and the capture object's streams and rings.
// The capture object; the stream sessions register on it.
std::unique_ptr<ChannelSession> tempCS;
// The RTSP users; the realm is the serial number.
std::unique_ptr<UserAuthenticationDatabase> authDB;
std::unique_ptr<RTSPServer> rtspServer;
// The HTTP push server.
MJPEGServerSession* g_MJPEGServerSession = nullptr;

} // namespace

ChannelSession0* captureChannel() { return tempCS.get(); }

bool createRtspServer(int port)
{
    const char* serial = store_view::liveValue("system", "serialnumber", "");
    authDB = std::make_unique<UserAuthenticationDatabase>(serial, 0);
    rtspServer.reset(RTSPServer::createNew(Port(static_cast<uint16_t>(port)), authDB.get()));
    if (!rtspServer) {
        std::printf("RTSPServer::createNew fault on port %d\n", port);
        return false;
    }
    return true;
}

bool startCapture()
{
    tempCS.reset(ChannelSession::createNew(rtspServer.get(), kCodecDevice, kCodecChip));
    return tempCS->Initial() == 1;
}

void stopCapture()
{
    if (tempCS)
        tempCS->stop();
}

bool startRtspServer()
{
    rtspServer->addChannelSession(tempCS.get());
    if (rtspServer->Initial() != 1)
        return false;
    setRtspHandOff([](int sock, int peerSock, char* cookie, char* data, int len) {
        rtspServer->addHTTPClient(sock, peerSock, cookie, data, len);
    });
    return true;
}

bool startHttpPush()
{
    // Lives as long as the process: its writers may be blocked on viewers at exit.
    g_MJPEGServerSession = new MJPEGServerSession();
    if (g_MJPEGServerSession->Initial() != 1)
        return false;
    setPushRegistrar([](int kind, int sock, char* cookie) {
        return g_MJPEGServerSession->RegisterClient(kind, sock, cookie);
    });
    return true;
}

// Seam: the alarm snapshot task creates `tempSendGroup`, runs initial and starts its thread here.
bool startAlarmSnapshots() { return true; }

// Seam: the pre-alarm task creates `tempPreBuffer` (stream id 0xE0), runs Initial and starts its thread here.
bool startPreAlarmStore() { return true; }

// Seam: SendGroup::Stop.
void stopAlarmSnapshots() {}

// Seam: PreRecord::Stop.
void stopPreAlarmStore() {}

// Seam: delete tempSendGroup.
void deleteAlarmSnapshots() {}

// Seam: delete tempPreBuffer.
void deletePreAlarmStore() {}

void deleteRtspServer()
{
    // No hand-off may reach the server while it goes.
    setRtspHandOff({});
    rtspServer.reset();
}

void stopRtspServer()
{
    setRtspHandOff({});
    if (rtspServer)
        rtspServer->stop();
}

} // namespace mediasrv
