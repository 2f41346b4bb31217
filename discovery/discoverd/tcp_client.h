#pragma once
// discoverd's one TCP connection: the protocol session on it and when it is
// dropped. Times are passed in, so the deadlines can be driven by a test.
#include "tcp_session.h"

#include <chrono>
#include <memory>

class TcpClient {
public:
    using Clock = std::chrono::steady_clock;

    TcpClient() = default;
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;
    ~TcpClient() { close(); }

    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Takes an accepted connection (replies wait at most 1 s for the socket).
    void take(int fd, TcpBackend& backend, Clock::time_point now);
    // Reads once and answers every request now complete. False when the peer
    // closed, the read failed or a reply could not be sent.
    bool serve(Clock::time_point now);
    // Silent for the idle time with nothing waiting to be read, or held for
    // the whole connection time however it trickles.
    bool expired(Clock::time_point now, bool bytesWaiting) const;
    void close();

private:
    int fd_ = -1;
    Clock::time_point idleDeadline_;
    Clock::time_point wholeDeadline_;
    std::unique_ptr<TcpSession> session_;
};
