/*
 * Provides TCP client steps that give up after configured limits: connect, send, read a line, wait
 * for a reply. connectToServer checks the port text, resolves the host and leaves the socket work
 * to connectWithin, which returns a blocking socket the caller must close. Sending and line
 * reading then poll in short slices and compare elapsed ticks with their limits between slices, so
 * a silent peer cannot hold them forever.
 */
#include "client_socket.h"

#include "dns_resolver.h"
#include "tick_clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace upload {

namespace {

// Returns 1 when ready, 0 on timeout, -1 on failure. A signal counts as a timeout, so looping
// callers get to check their limits again. Ready also covers an error or hang-up, which the
// following send or recv then reports. A negative descriptor is refused first because poll would
// ignore it and just sit out the time.
int waitFor(int fd, short events, int timeoutMs)
{
    if (fd < 0)
        return -1;
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, timeoutMs);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    return n > 0 ? 1 : 0;
}

bool setBlocking(int fd, bool blocking)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

} // namespace

int waitReadable(int fd, int timeoutMs) { return waitFor(fd, POLLIN, timeoutMs); }
int waitWritable(int fd, int timeoutMs) { return waitFor(fd, POLLOUT, timeoutMs); }

// Multiplies both sides instead of dividing, so no fraction is lost. At 100 ticks a second, for
// instance, 250 ms needs 25 ticks: 24 * 1000 is below 250 * 100, 25 * 1000 reaches it.
bool msPassed(unsigned startTick, unsigned ms)
{
    uint64_t elapsedTicks = GetTicksSinceBoot() - startTick;
    return elapsedTicks * 1000 >= uint64_t(ms) * GetTicksPerSec();
}

// port is already in network byte order; connectToServer applies htons. The socket is non-blocking
// during the connect so that poll can limit the wait, and is closed on each failure path.
int connectWithin(in_addr address, in_port_t port, unsigned timeoutMs)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = address;
    to.sin_port = port;
    if (!setBlocking(fd, false)) {
        close(fd);
        return -1;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) {
            close(fd);
            return -1;
        }
        pollfd p{fd, POLLIN | POLLOUT, 0};
        int ready;
        do
            ready = poll(&p, 1, int(timeoutMs));
        while (ready < 0 && errno == EINTR);
        // Poll also wakes up for a refused connection, so readiness alone proves nothing; SO_ERROR
        // holds the actual result of the connect.
        int error = 0;
        socklen_t len = sizeof error;
        if (ready <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            close(fd);
            return -1;
        }
    }
    if (!setBlocking(fd, true)) {
        close(fd);
        return -1;
    }
    return fd;
}

int connectToServer(const char* host, const char* port, const ClientTimeouts& limits)
{
    if (host == nullptr || port == nullptr)
        return -1;
    char* end = nullptr;
    long number = strtol(port, &end, 10);
    if (end == port || number <= 0 || number > 65535)
        return -1;
    in_addr address{};
    if (ngethostbyname(host, &address) != 1)
        return -1;
    return connectWithin(address, htons(static_cast<uint16_t>(number)), limits.connectMs);
}

// With sinceProgress the limit restarts whenever bytes are accepted, so it bounds a stall; without
// it, the limit covers the whole send. Returns 1 once the full length is handed over, at once for
// length 0, and -1 otherwise, possibly after part was sent.
int sendBounded(int fd, const void* bytes, int length, bool sinceProgress, const ClientTimeouts& limits)
{
    if (fd < 0 || length < 0 || (bytes == nullptr && length > 0))
        return -1;
    const char* p = static_cast<const char*>(bytes);
    unsigned start = GetTicksSinceBoot();
    int left = length;
    while (left > 0) {
        if (msPassed(start, limits.writeLimitMs))
            return -1;
        int ready = waitWritable(fd, int(limits.pollSliceMs));
        if (ready < 0)
            return -1;
        if (ready == 0)
            continue;
        // The socket is blocking, so MSG_DONTWAIT keeps a large send from waiting past the limit;
        // it takes what fits and the loop sends the rest. MSG_NOSIGNAL turns a closed peer into an
        // error return instead of SIGPIPE.
        ssize_t n = send(fd, p, size_t(left), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return -1;
        }
        p += n;
        left -= int(n);
        if (sinceProgress && n > 0)
            start = GetTicksSinceBoot();
    }
    return 1;
}

// out needs capacity + 1 bytes, because the terminator follows up to capacity characters. The
// newline is kept and counted when it fits. The excess of a longer line is read and dropped, up to
// kMaxLineDiscard bytes, so the next call starts on a new line.
int readLine(int fd, char* out, int capacity, const ClientTimeouts& limits)
{
    int kept = 0;
    int dropped = 0;
    out[0] = '\0';
    unsigned lastByte = GetTicksSinceBoot();
    for (;;) {
        int ready = waitReadable(fd, int(limits.pollSliceMs));
        if (ready < 0)
            return -1;
        if (ready == 0) {
            if (msPassed(lastByte, limits.byteGapMs))
                return -1;
            continue;
        }
        char c;
        // Reading one byte at a time leaves whatever follows the newline in the socket for the
        // next call.
        ssize_t n = recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        lastByte = GetTicksSinceBoot();
        if (kept < capacity) {
            out[kept++] = c;
            out[kept] = '\0';
        } else if (++dropped > kMaxLineDiscard) {
            return -1;
        }
        if (c == '\n')
            return kept;
    }
}

int waitForReply(int fd, const ClientTimeouts& limits)
{
    unsigned start = GetTicksSinceBoot();
    for (;;) {
        // Sampled before the wait, so one more full wait follows once the limit has passed. With
        // waits of 10 ms and a limit of 25 ms, they start at about 0, 10, 20 and 30, and the
        // fourth is the last.
        bool lastWait = msPassed(start, limits.lastReplyWaitAfterMs);
        int ready = waitReadable(fd, int(limits.replyWaitMs));
        if (ready != 0)
            return ready > 0 ? 1 : -1;
        if (lastWait)
            return -1;
    }
}

// Stops at the first non-digit, the terminator included, so a short line is not read past its end:
// "220 ready" gives 220, "22" gives 0.
int replyCode(const char* line)
{
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

bool hasLineBreak(const char* text) { return text != nullptr && std::strpbrk(text, "\r\n") != nullptr; }

// Resetting the caller's descriptor to -1 makes a second call harmless and lets the functions
// above refuse it.
void closeSocket(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace upload
