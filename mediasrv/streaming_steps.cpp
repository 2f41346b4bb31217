// The streaming objects of mediasrv and their start and stop steps. Steps whose
// objects are not part of the program yet succeed without doing anything.
#include "streaming_steps.h"

#include "channel_session0.h"

#include <memory>

namespace mediasrv {
namespace {

constexpr char kCodecDevice[] = "/dev/vcodec";
constexpr unsigned kCodecChip = 0;

// The capture object; the stream sessions register on it.
std::unique_ptr<ChannelSession0> tempCS;

} // namespace

ChannelSession0* captureChannel() { return tempCS.get(); }

// Seam: the RTSP server task creates `UserAuthenticationDatabase` and `rtspServer` here.
bool createRtspServer(int) { return true; }

// Seam: the RTSP task registers the unicast and multicast stream sessions on `tempCS` here.
bool startCapture()
{
    tempCS = std::make_unique<ChannelSession0>(kCodecDevice, kCodecChip);
    return tempCS->Initial() == 1;
}

void stopCapture()
{
    if (tempCS)
        tempCS->stop();
}

// Seam: the RTSP server task runs addChannelSession and RTSPServer::Initial here and installs setRtspHandOff.
bool startRtspServer() { return true; }

// Seam: the HTTP push task creates `g_MJPEGServerSession` here and installs setPushRegistrar.
bool startHttpPush() { return true; }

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

// Seam: setRtspHandOff(nullptr), then delete rtspServer.
void deleteRtspServer() {}

// Seam: RTSPServer::stop.
void stopRtspServer() {}

} // namespace mediasrv
