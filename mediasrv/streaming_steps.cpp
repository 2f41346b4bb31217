// The streaming objects of mediasrv and their start and stop steps. Steps whose
// objects are not part of the program yet succeed without doing anything.
#include "streaming_steps.h"

#include "channel_session.h"
#include "media_handoff.h"
#include "mjpeg_server_session.h"
#include "pre_record.h"
#include "rtsp_server.h"
#include "send_group.h"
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
// The alarm side: snapshot collector and pre-alarm store.
std::unique_ptr<SendGroup> tempSendGroup;
std::unique_ptr<PreRecord> tempPreBuffer;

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
    setPushRegistrar(
        [](int kind, int sock, char* cookie) { return g_MJPEGServerSession->RegisterClient(kind, sock, cookie); });
    return true;
}

bool startAlarmSnapshots()
{
    tempSendGroup = std::make_unique<SendGroup>();
    if (tempSendGroup->initial() != 1)
        return false;
    return tempSendGroup->Start(nullptr) == 0;
}

bool startPreAlarmStore()
{
    tempPreBuffer = std::make_unique<PreRecord>(media::kStreamMpeg4);
    if (tempPreBuffer->Initial() != 1)
        return false;
    return tempPreBuffer->Start(nullptr) == 0;
}

void stopAlarmSnapshots()
{
    if (tempSendGroup)
        tempSendGroup->Stop();
}

void stopPreAlarmStore()
{
    if (tempPreBuffer)
        tempPreBuffer->Stop();
}

void deleteAlarmSnapshots() { tempSendGroup.reset(); }

void deletePreAlarmStore() { tempPreBuffer.reset(); }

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
