// The kit's socket layer: listener, one poll loop over every connection,
// request time limits, posted calls from other threads and closing by draining.
#include "webs_internal.h"

#include "accept_guard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>

namespace {

constexpr int kDrainMs = 2000;
constexpr size_t kDrainBytes = 262144;
constexpr size_t kReadChunk = 4096;

// A socket whose request has ended, kept until the peer closes, kDrainMs pass or more than
// kDrainBytes arrive. The entry owns fd; a deadline of 0 means close at the next
// enforceTimeLimits.
struct Draining {
    int fd;
    int64_t deadlineMs;
    size_t drained;
};

struct PostedCall {
    void (*fn)(void*);
    void* arg;
};

// State of the one server in the process. It belongs to the thread that runs the poll loop;
// postedLock guards nothing but posted, so other threads hand work over through websPostToServer.
struct Server {
    WebsLimits limits;
    std::string listenAddress = "0.0.0.0";
    int listenFd = -1;
    int port = -1;
    AcceptGuard acceptGuard{"web server"};
    int64_t acceptPausedUntilMs = 0;
    std::list<webs_t> requests;
    // Ended requests wait here until releaseFinished deletes them, so a wp still in use further up
    // the call stack stays valid.
    std::vector<webs_t> finished;
    std::vector<Draining> draining;
    int (*acceptFilter)(const sockaddr_in&) = nullptr;
    int wakePipe[2] = {-1, -1};
    std::mutex postedLock;
    std::vector<PostedCall> posted;
    std::vector<pollfd> lastPoll;
};

Server& server()
{
    static Server s;
    return s;
}

void setNonBlocking(int fd, bool on)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return;
    fcntl(fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
}

void ensureWakePipe()
{
    Server& s = server();
    if (s.wakePipe[0] >= 0)
        return;
    if (pipe2(s.wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        s.wakePipe[0] = s.wakePipe[1] = -1;
    }
}

// Takes over fd. Closing a socket with unread input can make TCP send a reset that costs the peer
// the end of the reply, so the write side is shut first and incoming data is read away for a
// while.
void startDraining(int fd)
{
    shutdown(fd, SHUT_WR);
    server().draining.push_back({fd, websNowMs() + kDrainMs, 0});
}

void freeRequest(webs_t wp) { delete wp; }

// Connections in progress from one source address.
int heldBy(in_addr_t address)
{
    const std::list<webs_t>& requests = server().requests;
    return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                          [&](webs_t wp) { return wp->peer.sin_addr.s_addr == address; }));
}

void acceptConnections()
{
    Server& s = server();
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        int fd = accept4(s.listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // After a shortage the connection still waiting would keep the listener readable and
            // poll would return at once, so the listener is left out of the poll set until this
            // time.
            if (s.acceptGuard.shortage(errno))
                s.acceptPausedUntilMs = websNowMs() + AcceptGuard::kPauseMs;
            return;
        }
        s.acceptGuard.accepted();
        // The filter answers above 0 to admit, 0 to close without a reply, below 0 to close after
        // a 503.
        int admitted = s.acceptFilter ? s.acceptFilter(peer) : 1;
        if (admitted < 0) {
            // One small write into an empty socket buffer: it does not block.
            static const char kBusy[] = "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/plain\r\n\r\n"
                                        "Service Unavailable\r\n";
            ssize_t ignored = send(fd, kBusy, sizeof(kBusy) - 1, MSG_NOSIGNAL);
            (void)ignored;
        }
        if (admitted <= 0) {
            close(fd);
            continue;
        }
        // The new connection is not in the list yet, so with maxPerAddress at 4 the fifth from one
        // address is closed. Draining sockets do not count.
        if (static_cast<int>(s.requests.size()) >= s.limits.maxConnections ||
            heldBy(peer.sin_addr.s_addr) >= s.limits.maxPerAddress) {
            close(fd);
            continue;
        }
        webs_t wp = new websRec;
        wp->fd = fd;
        wp->peer = peer;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
        wp->peerText = text;
        // A connection that does not complete its request soon gives its place up.
        wp->acceptedMs = websNowMs();
        // The stricter limit holds while the request arrives; handle later replaces it with the
        // full one, still counted from acceptedMs.
        wp->deadlineMs = wp->acceptedMs + std::min(s.limits.firstRequestMs, s.limits.requestTimeoutMs);
        s.requests.push_back(wp);
    }
}

// Returns the length of the head including its blank line, or 0 while it is incomplete. The
// earlier of the two line-ending styles wins: "GET / HTTP/1.0\r\n\r\n" gives 14 + 4 = 18, with
// bare newlines 16.
size_t headEnd(const std::string& in)
{
    size_t crlf = in.find("\r\n\r\n");
    size_t lf = in.find("\n\n");
    if (crlf == std::string::npos && lf == std::string::npos)
        return 0;
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf))
        return crlf + 4;
    return lf + 2;
}

// The request is complete: its handler has the rest of the request time.
void handle(webs_t wp)
{
    // Leaving the reading states takes the socket out of the poll set, so the handler can read the
    // remaining input itself.
    wp->state = WebsState::Handling;
    wp->deadlineMs = wp->acceptedMs + server().limits.requestTimeoutMs;
    websHandleRequest(wp);
}

// The body the kit reads itself is complete: append it to the query and run.
void runWithBody(webs_t wp)
{
    std::string body;
    if (wp->contentLengthGiven) {
        body = wp->in.substr(0, wp->contentLength);
        wp->in.erase(0, wp->contentLength);
    } else {
        body.swap(wp->in);
    }
    if (!body.empty()) {
        // The body joins the query string: "a=1" and a body of "b=2" give "a=1&b=2", so form
        // fields reach the handler the same way for GET and POST.
        wp->query = wp->query.empty() ? body : wp->query + "&" + body;
    }
    handle(wp);
}

// POST bodies other than tunnel, multipart and audio are collected here; for those three the
// handler can fetch the data through websReadBuffered and websReadBody.
bool kitReadsBody(webs_t wp)
{
    return (wp->flags & WEBS_POST_REQUEST) && !(wp->flags & (WEBS_RTSP_TUNNEL | WEBS_MULTIPART | WEBS_AUDIO_PCMU));
}

void refuse(webs_t wp, int code, const std::string& message)
{
    wp->state = WebsState::Handling;
    websError(wp, code, "%s", message.c_str());
    websDone(wp, code);
}

// Decides, once the head is in, whether to refuse the request, run it at once or wait for a body.
// After refuse or a handler the code returns directly, since the request may be finished by then.
void headComplete(webs_t wp)
{
    const WebsLimits& limits = server().limits;
    std::string error;
    int code = websParseHead(wp, error);
    // What follows the head is already body, so wp->in has to start there before a handler or
    // runWithBody looks at it.
    wp->in.erase(0, wp->headLength);
    if (code != 0) {
        refuse(wp, code, error);
        return;
    }
    if (!kitReadsBody(wp)) {
        handle(wp);
        return;
    }
    if ((wp->flags & WEBS_CLEN) && static_cast<size_t>(wp->contentLength) > limits.maxBodyBytes) {
        refuse(wp, 413, "Request body too large");
        return;
    }
    if (wp->contentLengthGiven && !(wp->flags & WEBS_CLEN)) {
        runWithBody(wp); // an explicit empty body
        return;
    }
    wp->state = WebsState::ReadingBody;
    if (wp->expectContinue && wp->in.size() < static_cast<size_t>(wp->contentLength)) {
        websSendContinue(wp);
    }
    // The body may have arrived with the head. Those bytes have left the socket, so poll might not
    // report it again and the request would sit until its deadline.
    if ((wp->flags & WEBS_CLEN) && wp->in.size() >= static_cast<size_t>(wp->contentLength)) {
        runWithBody(wp);
    }
}

// Does one recv per poll report. Data left unread makes the next poll report the socket again, so
// other connections get their turn in between.
void readRequest(webs_t wp)
{
    const WebsLimits& limits = server().limits;
    char buf[kReadChunk];
    ssize_t n = recv(wp->fd, buf, sizeof(buf), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        // A body without a length ends when the peer closes its side.
        if (n == 0 && wp->state == WebsState::ReadingBody && !(wp->flags & WEBS_CLEN)) {
            runWithBody(wp);
        } else {
            websDone(wp, 0);
        }
        return;
    }
    wp->in.append(buf, static_cast<size_t>(n));
    if (wp->state == WebsState::ReadingHead) {
        size_t end = headEnd(wp->in);
        if (end == 0) {
            if (wp->in.size() > limits.maxHeaderBytes)
                refuse(wp, 400, "Request header too large");
            return;
        }
        // A single read can bring both the blank line and the excess, so a finished head is
        // measured too.
        if (end > limits.maxHeaderBytes) {
            refuse(wp, 400, "Request header too large");
            return;
        }
        wp->headLength = end;
        headComplete(wp);
        return;
    }
    if (wp->state == WebsState::ReadingBody) {
        if (wp->flags & WEBS_CLEN) {
            if (wp->in.size() >= static_cast<size_t>(wp->contentLength))
                runWithBody(wp);
        } else if (wp->in.size() > limits.maxBodyBytes) {
            refuse(wp, 413, "Request body too large");
        }
    }
}

void drainReadable(Draining& d)
{
    char buf[kReadChunk];
    for (;;) {
        ssize_t n = recv(d.fd, buf, sizeof(buf), 0);
        if (n > 0) {
            d.drained += static_cast<size_t>(n);
            if (d.drained > kDrainBytes) {
                // With the deadline at 0, enforceTimeLimits closes the socket later in the same
                // socketProcess pass.
                d.deadlineMs = 0;
                return;
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        d.deadlineMs = 0; // end of stream or error: close now
        return;
    }
}

// The pipe is emptied before the list is taken. The other way round, a call posted in between
// would lose its wake-up byte and wait until something else ended the poll.
void runPostedCalls()
{
    Server& s = server();
    if (s.wakePipe[0] >= 0) {
        char buf[64];
        while (read(s.wakePipe[0], buf, sizeof(buf)) > 0) {
        }
    }
    std::vector<PostedCall> calls;
    {
        std::lock_guard<std::mutex> lock(s.postedLock);
        calls.swap(s.posted);
    }
    // Runs without the lock, so a call may itself post; what it posts is run in the next pass.
    for (const PostedCall& c : calls)
        c.fn(c.arg);
}

void enforceTimeLimits()
{
    Server& s = server();
    int64_t now = websNowMs();
    // Walks a copy, because websDone removes the request from s.requests.
    for (webs_t wp : std::vector<webs_t>(s.requests.begin(), s.requests.end())) {
        // Requests in Handling are ended too, unless websCancelTimeout has set their deadline to
        // 0.
        if (wp->state != WebsState::Finished && wp->deadlineMs != 0 && now >= wp->deadlineMs) {
            websDone(wp, 0);
        }
    }
    for (Draining& d : s.draining) {
        if (now >= d.deadlineMs) {
            close(d.fd);
            d.fd = -1;
        }
    }
    s.draining.erase(std::remove_if(s.draining.begin(), s.draining.end(), [](const Draining& d) { return d.fd < 0; }),
                     s.draining.end());
}

void releaseFinished()
{
    Server& s = server();
    for (webs_t wp : s.finished)
        freeRequest(wp);
    s.finished.clear();
}

int64_t nextDeadline()
{
    Server& s = server();
    int64_t next = 0;
    for (webs_t wp : s.requests) {
        if (wp->deadlineMs != 0 && (next == 0 || wp->deadlineMs < next))
            next = wp->deadlineMs;
    }
    for (const Draining& d : s.draining) {
        if (next == 0 || d.deadlineMs < next)
            next = d.deadlineMs;
    }
    return next;
}

} // namespace

// Uses the monotonic clock, so setting the system time does not move the deadlines. 12 s and
// 345678901 ns give 12345.
int64_t websNowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void websSetLimits(const WebsLimits& limits) { server().limits = limits; }
const WebsLimits& websGetLimits() { return server().limits; }
void websSetListenAddress(const char* ipv4) { server().listenAddress = ipv4 ? ipv4 : "0.0.0.0"; }
void websSetAcceptFilter(int (*filter)(const sockaddr_in&)) { server().acceptFilter = filter; }
int websGetPort() { return server().port; }

// Tries the ports from port to port + retries and returns the first that can be opened, or -1:
// port 80 with 2 retries means 80, 81, 82.
int websOpenListen(int port, int retries)
{
    Server& s = server();
    ensureWakePipe();
    for (int p = port; p <= port + retries && p <= 65535; ++p) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(p));
        if (inet_pton(AF_INET, s.listenAddress.c_str(), &addr.sin_addr) != 1) {
            close(fd);
            return -1;
        }
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(fd, 64) == 0) {
            s.listenFd = fd;
            s.port = p;
            return p;
        }
        close(fd);
    }
    return -1;
}

int websOpenServer(int port, int retries) { return websOpenListen(port, retries); }

void websCloseListen()
{
    Server& s = server();
    if (s.listenFd >= 0)
        close(s.listenFd);
    s.listenFd = -1;
    s.port = -1;
}

// The order matters: websDone moves each request to finished and its socket to draining, so both
// are cleared after the loop. Draining sockets are closed here without waiting for their deadline,
// and posted calls still waiting are dropped without being run.
void websCloseServer()
{
    Server& s = server();
    websCloseListen();
    for (webs_t wp : std::vector<webs_t>(s.requests.begin(), s.requests.end())) {
        if (wp->state != WebsState::Finished)
            websDone(wp, 0);
    }
    releaseFinished();
    for (Draining& d : s.draining)
        close(d.fd);
    s.draining.clear();
    {
        std::lock_guard<std::mutex> lock(s.postedLock);
        s.posted.clear();
    }
    websClearRegistrations();
}

// Can be called from other threads; fn runs on the thread that calls socketProcess. The entry is
// queued before the byte is written, so the woken loop finds it. If the pipe is full the write
// fails, but the bytes in it already wake poll.
void websPostToServer(void (*fn)(void*), void* arg)
{
    Server& s = server();
    {
        std::lock_guard<std::mutex> lock(s.postedLock);
        s.posted.push_back({fn, arg});
    }
    if (s.wakePipe[1] >= 0) {
        char c = 1;
        ssize_t ignored = write(s.wakePipe[1], &c, 1);
        (void)ignored;
    }
}

int socketReady()
{
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.postedLock);
    return s.posted.empty() ? 0 : 1;
}

// Waits until a descriptor is ready, the nearest deadline is reached or timeoutMs is over. Returns
// 1 when something is ready, otherwise 0; socketProcess has to run after 0 too, since it enforces
// the deadlines and frees finished requests.
int socketSelect(int timeoutMs)
{
    Server& s = server();
    ensureWakePipe();
    std::vector<pollfd>& fds = s.lastPoll;
    fds.clear();
    if (s.wakePipe[0] >= 0)
        fds.push_back({s.wakePipe[0], POLLIN, 0});
    const bool acceptPaused = s.acceptPausedUntilMs != 0 && websNowMs() < s.acceptPausedUntilMs;
    if (!acceptPaused)
        s.acceptPausedUntilMs = 0;
    if (s.listenFd >= 0 && !acceptPaused)
        fds.push_back({s.listenFd, POLLIN, 0});
    for (webs_t wp : s.requests) {
        // A request being handled is left out: input it has not read would make poll return at
        // once, again and again.
        if (wp->state == WebsState::ReadingHead || wp->state == WebsState::ReadingBody) {
            fds.push_back({wp->fd, POLLIN, 0});
        }
    }
    for (const Draining& d : s.draining)
        fds.push_back({d.fd, POLLIN, 0});
    int64_t next = nextDeadline();
    if (acceptPaused && (next == 0 || s.acceptPausedUntilMs < next))
        next = s.acceptPausedUntilMs;
    if (next != 0) {
        int64_t untilNext = std::max<int64_t>(0, next - websNowMs());
        if (untilNext < timeoutMs)
            timeoutMs = static_cast<int>(untilNext);
    }
    int n = poll(fds.data(), fds.size(), timeoutMs);
    if (n <= 0) {
        for (pollfd& p : fds)
            p.revents = 0;
        return 0;
    }
    return 1;
}

void socketProcess()
{
    Server& s = server();
    std::vector<pollfd> ready = s.lastPoll;
    s.lastPoll.clear();
    for (const pollfd& p : ready) {
        if (p.revents == 0)
            continue;
        if (p.fd == s.listenFd) {
            acceptConnections();
            continue;
        }
        if (p.fd == s.wakePipe[0])
            continue;
        auto it = std::find_if(s.requests.begin(), s.requests.end(), [&](webs_t wp) { return wp->fd == p.fd; });
        if (it != s.requests.end()) {
            webs_t wp = *it;
            if (wp->state == WebsState::ReadingHead || wp->state == WebsState::ReadingBody) {
                readRequest(wp);
            }
            continue;
        }
        for (Draining& d : s.draining) {
            if (d.fd == p.fd)
                drainReadable(d);
        }
    }
    runPostedCalls();
    enforceTimeLimits();
    // Comes last, because the steps before it may end requests and still hold pointers to them.
    releaseFinished();
}

// Ends a request; a second call does nothing. With keepSocket the descriptor stays open, is set
// back to blocking and belongs to the caller; otherwise it is drained and then closed.
void websFinish(webs_t wp, bool keepSocket)
{
    Server& s = server();
    if (wp->state == WebsState::Finished)
        return;
    wp->state = WebsState::Finished;
    if (wp->fd >= 0) {
        if (keepSocket) {
            setNonBlocking(wp->fd, false);
        } else {
            startDraining(wp->fd);
        }
        wp->fd = -1;
    }
    s.requests.remove(wp);
    s.finished.push_back(wp);
}

// Counts from now, not from acceptedMs, and replaces the earlier deadline.
void websSetTimeout(webs_t wp, int ms) { wp->deadlineMs = websNowMs() + ms; }
void websCancelTimeout(webs_t wp) { wp->deadlineMs = 0; }
int websGetSocket(webs_t wp)
{
    // The caller may go on to read the body from the socket itself, so a client waiting for 100
    // Continue must be answered first.
    websSendContinue(wp);
    return wp->fd;
}
size_t websBufferedCount(webs_t wp) { return wp->in.size(); }

// Removes what it copies: asking for 4 bytes of "abcdef" gives "abcd" and leaves "ef".
size_t websReadBuffered(webs_t wp, char* buf, size_t size)
{
    size_t n = std::min(size, wp->in.size());
    if (n == 0)
        return 0; // buf may be null when nothing is wanted
    memcpy(buf, wp->in.data(), n);
    wp->in.erase(0, n);
    return n;
}

// Returns the number of bytes read, -1 on failure, and 0 for a timeout, an interrupted wait, the
// end of the stream or size 0. Buffered bytes come first, as they precede those in the socket, and
// are returned without waiting for more.
long websReadBody(webs_t wp, char* buf, size_t size, int timeoutMs)
{
    if (size == 0)
        return 0;
    if (!wp->in.empty())
        return static_cast<long>(websReadBuffered(wp, buf, size));
    if (wp->fd < 0)
        return -1;
    websSendContinue(wp);
    pollfd p{wp->fd, POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (r == 0)
        return 0;
    ssize_t n = recv(wp->fd, buf, size, 0);
    if (n < 0)
        return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    return static_cast<long>(n);
}
