#pragma once
// The two entry points through which the web server thread hands an open HTTP
// connection to the streaming side, and the hooks by which the streaming
// servers take them.
#include "mjpeg_server_session.h"

#include <functional>

extern "C" {
// An RTSP-over-HTTP pair: the POST connection sock, the GET connection
// peerSock (-1 for a later POST of a tunnel already handed over), the GET's
// session cookie and the first tunnelled bytes. Passed to the RTSP server one
// hand-off at a time; without a server both connections are closed.
void addRTSPClient(int sock, int peerSock, char* sessionCookie, char* data, int len);
// An MJPEG (kind 0) or PCMU (kind 1) push request on sock. -1 while the codec
// type is not MJPEG; otherwise the push server's answer: above 0 when it took
// the connection, 0 when not.
int RegisterHTTPClient(int kind, int sock, char* sessionCookie);
}

namespace mediasrv {

constexpr const char* kMjpegCodecType = MJPEGServerSession::kCodecMjpeg;

using RtspHandOff = std::function<void(int sock, int peerSock, char* sessionCookie, char* data, int len)>;
using PushRegistrar = std::function<int(int kind, int sock, char* sessionCookie)>;

// Installed by the step that starts the server; an empty function withdraws it.
// The RTSP hand-off changes under the hand-off lock, so that a hand-off never
// reaches a server being deleted.
void setRtspHandOff(RtspHandOff handOff);
void setPushRegistrar(PushRegistrar registrar);

} // namespace mediasrv
