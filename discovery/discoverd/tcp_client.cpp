/*
 * Carries one accepted connection from take() to close(), moving bytes between the socket and a
 * TcpSession that interprets them. The owner calls serve() when the socket is readable, checks
 * expired() against its own clock, and closes when serve() returns false.
 */
#include "tcp_client.h"

#include "kivocmd_protocol.h"
#include "transfer_all.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

using namespace kivocmd;

namespace {

// Sends all bytes, each piece waiting at most 1 s for the socket (SO_SNDTIMEO).
bool sendAll(int fd, const std::vector<uint8_t>& bytes)
{
    return transferAll(bytes.size(), [&](size_t done, size_t left) {
        return send(fd, bytes.data() + done, std::min(left, kTextPiece), MSG_NOSIGNAL);
    });
}

} // namespace

void TcpClient::take(int fd, TcpBackend& backend, Clock::time_point now)
{
    // Drops a connection still held, whose descriptor would otherwise leak.
    close();
    timeval oneSecond{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &oneSecond, sizeof oneSecond);
    fd_ = fd;
    idleDeadline_ = now + std::chrono::seconds(kIdleSeconds);
    // Set only here, while serve() renews the idle deadline.
    wholeDeadline_ = now + std::chrono::seconds(kConnectionSeconds);
    session_ = std::make_unique<TcpSession>(backend);
}

bool TcpClient::serve(Clock::time_point now)
{
    uint8_t buffer[kTcpReadMax];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return false;
    idleDeadline_ = now + std::chrono::seconds(kIdleSeconds);
    std::vector<uint8_t> replies = session_->feed(buffer, static_cast<size_t>(n));
    // An incomplete request yields no replies and counts as success.
    return replies.empty() || sendAll(fd_, replies);
}

bool TcpClient::expired(Clock::time_point now, bool bytesWaiting) const
{
    // Taken at 0 s with its last byte at 4 s, a connection expires at 9 s if nothing is waiting,
    // and at 30 s regardless.
    return now >= wholeDeadline_ || (now >= idleDeadline_ && !bytesWaiting);
}

void TcpClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    session_.reset();
}
