// mjpeg.cgi and pcmu.cgi: the connection goes to the HTTP push server, which
// answers it; while the codec type is not MJPEG, or with every viewer pair
// busy, it is closed without a reply.
#include "push_forms.h"

#include "media_handoff.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void handOver(webs_t wp, int kind, const char* fault)
{
    int sock = websGetSocket(wp);
    if (sock < 0) {
        std::printf("%s\n", fault);
        websDone(wp, 200);
        return;
    }
    std::string cookie = websGetSessionCookie(wp);
    // The kit lets go first: a push writer may close the descriptor at any time.
    websDone_keepSock(wp, 200);
    if (RegisterHTTPClient(kind, sock, cookie.empty() ? nullptr : cookie.data()) > 0)
        return;
    std::printf("%s\n", fault);
    close(sock);
}

} // namespace

void MJPEGSession_Video(webs_t wp, char*, char*) { handOver(wp, 0, "[MJPEGSession_Video]Fault"); }

void MJPEGSession_Audio(webs_t wp, char*, char*) { handOver(wp, 1, "[MJPEGSession_Audio]Fault"); }
