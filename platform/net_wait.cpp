/*
 * Waits for descriptors with poll and pushes whole buffers through stream sockets. The waits all
 * end in pollFor, which hides signal interruptions from its callers; waitReadable is waitReadable2
 * with the second descriptor absent, and sendAll polls only after a send found no room.
 */
#include "net_wait.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace rtsp {

namespace {

using Clock = std::chrono::steady_clock;

// timeoutMs < 0: no limit.
int pollFor(pollfd* fds, nfds_t count, int timeoutMs)
{
    if (timeoutMs < 0) {
        int rc;
        while ((rc = poll(fds, count, -1)) < 0 && errno == EINTR) {
        }
        return rc;
    }
    // The deadline is fixed once, so signals cannot stretch the wait: with 1000 ms and a signal
    // after 300, the next poll gets about 700.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Clamped to 0 because a negative value would make poll wait for ever.
        int rc = poll(fds, count, left > 0 ? int(left) : 0);
        if (rc >= 0)
            return rc;
        if (errno != EINTR)
            return -1;
    }
}

} // namespace

int waitReadable(int fd, int timeoutMs)
{
    bool readable = false, unused = false;
    return waitReadable2(fd, -1, timeoutMs, &readable, &unused);
}

int waitReadable2(int fd1, int fd2, int timeoutMs, bool* first, bool* second)
{
    *first = *second = false;
    // poll ignores entries with a negative descriptor and leaves their revents 0, which is how -1
    // means none.
    pollfd fds[2] = {{fd1, POLLIN, 0}, {fd2, POLLIN, 0}};
    int rc = pollFor(fds, 2, timeoutMs);
    if (rc <= 0)
        return rc;
    // poll counts a descriptor that is not open as ready, so it has to be turned into an error
    // here. Hang-ups and socket errors count as readable below, so that the caller's next read
    // meets them.
    for (const pollfd& p : fds)
        if (p.fd >= 0 && (p.revents & POLLNVAL))
            return -1;
    *first = fd1 >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
    *second = fd2 >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR));
    return 1;
}

int sendAll(int fd, const uint8_t* data, size_t length, int sliceMs, const std::function<bool()>& keepGoing)
{
    // Sends first and waits only when the socket is full: one system call for
    // a connection that keeps up.
    size_t sent = 0;
    while (sent < length) {
        // MSG_DONTWAIT keeps this call from blocking whatever mode the descriptor is in;
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
        ssize_t n = send(fd, data + sent, length - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return -1;
        if (errno == EINTR)
            continue;
        pollfd p = {fd, POLLOUT, 0};
        int rc = pollFor(&p, 1, sliceMs);
        if (rc < 0 || (p.revents & (POLLERR | POLLNVAL)))
            return -1;
        // Asked only after a full slice without room. Giving up leaves the first sent bytes on the
        // stream, so the caller cannot simply start the buffer again.
        if (rc == 0 && !keepGoing())
            return 0;
    }
    return 1;
}

} // namespace rtsp
