#include "tunnel_form.h"

#include "media_handoff.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <list>
#include <mutex>

namespace {

constexpr size_t kTunnelDataSize = 4096;
constexpr char kTunnelHead[] =
    "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n"
    "Date: Thu, 19 Aug 1982 18:30:00 GMT\r\nCache-Control: no-store\r\nPragma: no-cache\r\n\r\n";

std::mutex pairLock;
std::list<SocketPair> pairs;

bool sameSocket(const SocketPair& p)
{
    struct stat st {};
    return fstat(p.getSock, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == p.device && st.st_ino == p.inode;
}

bool viewerGone(int sock)
{
    pollfd p{sock, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

void tunnelPost(webs_t wp)
{
    char data[kTunnelDataSize];
    size_t n = websReadBuffered(wp, data, sizeof data);
    int sock = websGetSocket(wp);
    pruneSocketPairs();
    SocketPair* pair = searchSocketPair(websGetSessionCookie(wp));
    if (pair == nullptr || sock < 0) {
        websDone(wp, 200);
        return;
    }
    // Only the first POST brings the GET: later ones join the session already
    // serving the cookie, and must not pass a descriptor the RTSP side owns.
    int getSock = pair->handedOff ? -1 : pair->getSock;
    pair->handedOff = true;
    std::string cookie = pair->cookie;
    websDone_keepSock(wp, 200);
    addRTSPClient(sock, getSock, cookie.data(), data, static_cast<int>(n));
}

} // namespace

void addSocketPair(const std::string& cookie, int getSock)
{
    SocketPair entry;
    entry.cookie = cookie;
    entry.getSock = getSock;
    entry.added = std::chrono::steady_clock::now();
    struct stat st {};
    if (fstat(getSock, &st) == 0) {
        entry.device = st.st_dev;
        entry.inode = st.st_ino;
    }
    std::lock_guard<std::mutex> hold(pairLock);
    size_t waiting = 0;
    for (auto it = pairs.begin(); it != pairs.end();) {
        if (!it->handedOff && ++waiting >= kMaxWaitingTunnels) {
            close(it->getSock);
            it = pairs.erase(it);
        } else {
            ++it;
        }
    }
    pairs.push_front(std::move(entry));
}

SocketPair* searchSocketPair(const char* cookie)
{
    for (SocketPair& p : pairs) {
        if (p.cookie == cookie)
            return &p;
    }
    return nullptr;
}

void deleteSocketPair(const char* cookie)
{
    std::lock_guard<std::mutex> hold(pairLock);
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
        if (it->cookie == cookie) {
            pairs.erase(it);
            return;
        }
    }
}

void pruneSocketPairs()
{
    const auto expired = std::chrono::steady_clock::now() - kTunnelPairWait;
    std::lock_guard<std::mutex> hold(pairLock);
    for (auto it = pairs.begin(); it != pairs.end();) {
        bool over;
        if (it->handedOff) {
            over = !sameSocket(*it);
        } else {
            over = it->added < expired || viewerGone(it->getSock);
            if (over)
                close(it->getSock);
        }
        it = over ? pairs.erase(it) : std::next(it);
    }
}

size_t socketPairCount()
{
    std::lock_guard<std::mutex> hold(pairLock);
    return pairs.size();
}

void rtspStream(webs_t wp, char*, char*)
{
    if (websGetFlags(wp) & WEBS_POST_REQUEST) {
        tunnelPost(wp);
        return;
    }
    const char* cookie = websGetSessionCookie(wp);
    if (cookie[0] == '\0') {
        websWrite(wp, "HTTP/1.0 200 OK\r\n");
        websWrite(wp, "\r\n");
        websDone(wp, 200);
        return;
    }
    int sock = websGetSocket(wp);
    if (sock < 0 || websWrite(wp, "%s", kTunnelHead) < 0) {
        websDone(wp, 200);
        return;
    }
    pruneSocketPairs();
    addSocketPair(cookie, sock);
    websDone_keepSock(wp, 200);
}
