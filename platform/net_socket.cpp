/*
 * Creates IPv4 datagram and stream sockets and does their timed reads, checked writes, buffer
 * sizing and multicast membership. The setup functions return a descriptor that the caller owns,
 * or -1 after closing it. Most failures are printed to stderr through socketErr, which takes the
 * reason from errno and so must run before another call changes it. Return conventions differ:
 * setup and reading use -1 for failure, while writing, group and port functions use 0.
 */
#include "net_socket.h"

#include "net_address.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// errno is copied first because the output call may change it. The text brings its own separator
// before the reason.
void socketErr(const char* text)
{
    int saved = errno;
    std::fprintf(stderr, "socketErr :: %s%s\n", text, std::strerror(saved));
}

// Closes fd and reports the failure.
int failSetup(int fd, const char* text)
{
    // Reported before closing, since close may overwrite errno.
    socketErr(text);
    close(fd);
    return -1;
}

int failBind(int fd, Port port)
{
    char text[64];
    std::snprintf(text, sizeof text, "bind() error (port number: %d): ", port.hostOrder());
    return failSetup(fd, text);
}

// Has to come before bind, which is when the option takes effect.
int reuseAddress(int fd)
{
    int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// Binds on all interfaces. num() goes into the address as it is, while messages print hostOrder().
int bindAny(int fd, Port port)
{
    sockaddr_in name{};
    name.sin_family = AF_INET;
    name.sin_addr.s_addr = htonl(INADDR_ANY);
    name.sin_port = port.num();
    return bind(fd, reinterpret_cast<sockaddr*>(&name), sizeof name);
}

// 0 stands for failure, which increaseSendBufferTo relies on.
unsigned sendBufferSize(int fd)
{
    int size = 0;
    socklen_t length = sizeof size;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) < 0) {
        socketErr("getBufferSize() error: ");
        return 0;
    }
    return static_cast<unsigned>(size);
}

// Converts to poll's milliseconds. A null timeout becomes -1, which waits without limit, so a
// negative time must be turned into 0. Microseconds round up: 1 becomes 1 ms, where rounding down
// would give 0 and not wait at all.
int pollTimeoutMs(const timeval* timeout)
{
    if (timeout == nullptr)
        return -1;
    long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    if (ms < 0)
        return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

} // namespace

int setupDatagramSocket(Port port, unsigned loop)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        socketErr("unable to create datagram socket: ");
        return -1;
    }
    if (reuseAddress(fd) < 0)
        return failSetup(fd, "setsockopt(SO_REUSEADDR) error: ");
    unsigned char loopByte = static_cast<unsigned char>(loop);
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loopByte, sizeof loopByte) < 0)
        return failSetup(fd, "setsockopt(IP_MULTICAST_LOOP) error: ");
    // Port 0 leaves the socket unbound; getSourcePort can bind it later to a port the system
    // chooses.
    if (port.num() != 0 && bindAny(fd, port) < 0)
        return failBind(fd, port);
    return fd;
}

int setupStreamSocket(Port port, unsigned nonBlocking)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        socketErr("unable to create stream socket: ");
        return -1;
    }
    if (reuseAddress(fd) < 0)
        return failSetup(fd, "setsockopt(SO_REUSEADDR) error: ");
    if (port.num() != 0 && bindAny(fd, port) < 0)
        return failBind(fd, port);
    if (nonBlocking) {
        // The current flags are read first so that setting O_NONBLOCK keeps the others.
        int flags = fcntl(fd, F_GETFL, 0);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
            return failSetup(fd, "failed to make non-blocking: ");
    }
    return fd;
}

// Returns the byte count, 0 when the time runs out and -1 on failure. Because 0 means a timeout, a
// closed stream or an empty datagram also gives -1, without a message.
int readSocket(int socket, unsigned char* buffer, unsigned size, sockaddr_in& from, timeval* timeout)
{
    pollfd p{socket, POLLIN, 0};
    int ready = poll(&p, 1, pollTimeoutMs(timeout));
    if (ready < 0) {
        socketErr("select() error: ");
        return -1;
    }
    if (ready == 0)
        return 0;
    // poll reports a descriptor that is not open here and not as a failed call, so errno holds no
    // reason to print. Other error events go on to recvfrom, which returns the error itself.
    if (p.revents & POLLNVAL) {
        std::fprintf(stderr, "socketErr :: select() error - !FD_ISSET\n");
        return -1;
    }
    socklen_t fromLength = sizeof from;
    ssize_t n = recvfrom(socket, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0) {
        if (n < 0)
            socketErr("recvfrom() error: ");
        return -1;
    }
    return static_cast<int>(n);
}

// Returns 1 only when all bytes were accepted; a partial send counts as failure. A ttl of 0 leaves
// the socket's multicast TTL as it is.
int writeSocket(int socket, sockaddr_in to, unsigned char ttl, const unsigned char* data, unsigned length)
{
    if (ttl != 0 && setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) < 0) {
        socketErr("setsockopt(IP_MULTICAST_TTL) error: ");
        return 0;
    }
    // MSG_NOSIGNAL: a peer that closed a stream must not end the process.
    ssize_t sent = sendto(socket, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (sent != static_cast<ssize_t>(length)) {
        char text[96];
        std::snprintf(text, sizeof text, "writeSocket(%d), sendTo() error: wrote %d bytes instead of %u: ", socket,
                      static_cast<int>(sent), length);
        socketErr(text);
        return 0;
    }
    return 1;
}

unsigned increaseSendBufferTo(int socket, unsigned size)
{
    unsigned current = sendBufferSize(socket);
    if (current == 0)
        return 0;
    // Each refusal halves the distance to the current size: from 100000, a request for 500000 is
    // followed by 300000, then 200000. Rounding down makes size reach current in the end, so the
    // loop stops. On success the result is the size asked for, not one read back from the socket.
    while (size > current) {
        int wanted = size > INT_MAX ? INT_MAX : static_cast<int>(size);
        if (setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted) >= 0)
            return static_cast<unsigned>(wanted);
        size = (current + size) / 2;
    }
    return sendBufferSize(socket);
}

int socketJoinGroup(int socket, unsigned group)
{
    // Other addresses, including 224.0.0.x, need no membership here and count as success, so
    // callers need not check first.
    if (!IsMulticastAddress(group))
        return 1;
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) < 0) {
        socketErr("setsockopt(IP_ADD_MEMBERSHIP) error: ");
        return 0;
    }
    return 1;
}

// Names the same group and interface as socketJoinGroup, so that the membership it added is the
// one dropped. A failure returns 0 without a message.
int socketLeaveGroup(int socket, unsigned group)
{
    if (!IsMulticastAddress(group))
        return 1;
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    return setsockopt(socket, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request) < 0 ? 0 : 1;
}

int getSourcePort(int socket, Port& port)
{
    sockaddr_in name{};
    socklen_t length = sizeof name;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&name), &length) < 0) {
        socketErr("getsockname() error: ");
        return 0;
    }
    // Port 0 means the socket is not bound yet. Binding to port 0 lets the system choose a free
    // one, which the second query then reads.
    if (name.sin_port == 0) {
        bindAny(socket, Port(0));
        // getsockname overwrites the length, so it is set again before the next call.
        length = sizeof name;
        if (getsockname(socket, reinterpret_cast<sockaddr*>(&name), &length) < 0) {
            socketErr("getsockname() error: ");
            return 0;
        }
    }
    port = Port(ntohs(name.sin_port));
    return 1;
}
