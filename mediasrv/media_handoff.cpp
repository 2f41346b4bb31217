#include "media_handoff.h"

#include "store_view.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

namespace {

std::mutex addClientMutex;
mediasrv::RtspHandOff rtspHandOff;
mediasrv::PushRegistrar pushRegistrar;

} // namespace

namespace mediasrv {

void setRtspHandOff(RtspHandOff handOff)
{
    std::lock_guard<std::mutex> hold(addClientMutex);
    rtspHandOff = std::move(handOff);
}

// Set before the web server thread starts; read only by that thread.
void setPushRegistrar(PushRegistrar registrar) { pushRegistrar = std::move(registrar); }

} // namespace mediasrv

extern "C" void addRTSPClient(int sock, int peerSock, char* sessionCookie, char* data, int len)
{
    std::lock_guard<std::mutex> hold(addClientMutex);
    if (rtspHandOff) {
        rtspHandOff(sock, peerSock, sessionCookie, data, len);
        return;
    }
    // The web server has let go of both: nobody else would close them.
    if (sock >= 0)
        close(sock);
    if (peerSock >= 0)
        close(peerSock);
}

extern "C" int RegisterHTTPClient(int kind, int sock, char* sessionCookie)
{
    // The live row: ctlhub changes the value in place when it applies a new codec type.
    static const char* codecType = store_view::liveValue("video", "codectype");
    if (codecType == nullptr || std::strcmp(codecType, mediasrv::kMjpegCodecType) != 0)
        return -1;
    return pushRegistrar ? pushRegistrar(kind, sock, sessionCookie) : 0;
}
