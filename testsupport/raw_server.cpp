/*
 * Runs scripted TCP sessions and holds the socket helpers they rest on. RawServer's thread accepts
 * one client at a time, wraps the socket in a RawConnection and hands it to the session function.
 * Reads go through fill, which adds each chunk both to pending_, from which the read methods take
 * their results, and to received_, which keeps everything.
 */
#include "raw_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Kept from going negative, because poll takes a negative time-out as no limit; with 0 it
    // still reports data that has already arrived.
    return left > 0 ? int(left) : 0;
}

bool waitIn(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

sockaddr_in ipv4(const char* address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

} // namespace

RawConnection::~RawConnection() { close(); }

void RawConnection::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close, such as the destructor's, do nothing; the old number may by then
    // belong to another descriptor.
    fd_ = -1;
}

bool RawConnection::send(const std::string& bytes)
{
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error result instead of a SIGPIPE that would end the test.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return done == bytes.size();
}

bool RawConnection::fill(int timeoutMs)
{
    if (fd_ < 0 || !waitIn(fd_, timeoutMs))
        return false;
    char chunk[4096];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0)
        return false;
    pending_.append(chunk, size_t(n));
    received_.append(chunk, size_t(n));
    return true;
}

std::string RawConnection::readUntil(const std::string& marker, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t at = pending_.find(marker);
        if (at != std::string::npos) {
            // Bytes after the marker stay in pending_: if "A\nB\n" arrives in one chunk, the first
            // call for "\n" returns "A\n" and the next returns "B\n" without touching the socket.
            std::string out = pending_.substr(0, at + marker.size());
            pending_.erase(0, at + marker.size());
            return out;
        }
        if (!fill(msLeft(deadline))) {
            std::string out;
            out.swap(pending_);
            return out;
        }
    }
}

std::string RawConnection::readLine(int timeoutMs)
{
    std::string line = readUntil("\n", timeoutMs);
    // A line cut short by the time limit or a close becomes "". Its bytes have left pending_ but
    // remain in received_.
    return !line.empty() && line.back() == '\n' ? line : std::string();
}

std::string RawConnection::readToEnd(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (fill(msLeft(deadline))) {
    }
    std::string out;
    out.swap(pending_);
    return out;
}

RawServer::RawServer(Session session, int maxConnections, const char* address)
{
    listenFd_ = listenLocal(address, &port_);
    if (listenFd_ >= 0)
        thread_ = std::thread(&RawServer::run, this, std::move(session), maxConnections);
}

RawServer::~RawServer()
{
    // run uses listenFd_ until it sees stop_, so the socket is closed only after the join. A
    // session still running is not interrupted; the join waits until it returns.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

void RawServer::run(Session session, int maxConnections)
{
    while (!stop_ && served_ < maxConnections) {
        int fd = acceptWithin(listenFd_, 100);
        if (fd < 0)
            continue;
        RawConnection connection(fd);
        session(connection);
        // Counted once session has returned, just before connection goes out of scope and closes
        // the socket.
        ++served_;
    }
}

int listenLocal(const char* address, uint16_t* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = ipv4(address, 0);
    socklen_t len = sizeof a;
    // Port 0 makes the system choose during bind; getsockname then writes the chosen port into a.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int acceptWithin(int listenFd, int timeoutMs, std::string* peer)
{
    if (!waitIn(listenFd, timeoutMs))
        return -1;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    if (fd >= 0 && peer) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        *peer = text;
    }
    return fd;
}

bool listening(uint16_t port)
{
    // This is a real connection, so a RawServer on that port may spend one of its maxConnections
    // on it.
    int fd = connectFrom("127.0.0.1", "127.0.0.1", port);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

int connectFrom(const char* source, const char* target, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from = ipv4(source, 0);
    sockaddr_in to = ipv4(target, port);
    // Binding first fixes the source address the server will see; port 0 leaves the source port to
    // the system.
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
