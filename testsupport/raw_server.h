#pragma once
// Small scripted TCP servers for tests of clients: the test writes each
// session as a function over a RawConnection, so replies no real server gives
// (silence, stalls, early closes, over-long lines, odd addresses) are easy to
// produce. Every read and wait is bounded.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class RawConnection {
public:
    explicit RawConnection(int fd) : fd_(fd) {}
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    int fd() const { return fd_; }
    bool send(const std::string& bytes);
    // One line through its line feed; "" when none came within timeoutMs.
    std::string readLine(int timeoutMs = 5000);
    // Bytes through marker, or what arrived before timeoutMs or the close.
    std::string readUntil(const std::string& marker, int timeoutMs = 5000);
    // Everything until the peer closes or timeoutMs pass.
    std::string readToEnd(int timeoutMs = 5000);
    // Every byte read so far.
    const std::string& received() const { return received_; }
    void close();

private:
    bool fill(int timeoutMs);

    int fd_;
    std::string pending_;
    std::string received_;
};

// Listens on address (port chosen by the system) and serves up to
// maxConnections connections, one after the other, with session on a thread of
// its own. The destructor stops accepting and joins the thread.
class RawServer {
public:
    using Session = std::function<void(RawConnection&)>;
    explicit RawServer(Session session, int maxConnections = 1, const char* address = "127.0.0.1");
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    uint16_t port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }
    int sessionsServed() const { return served_; }

private:
    void run(Session session, int maxConnections);

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
};

// A listening TCP socket on address with a port of the system's choice.
int listenLocal(const char* address, uint16_t* port);
// Accepts one connection within timeoutMs (-1 otherwise); the peer's dotted address in *peer.
int acceptWithin(int listenFd, int timeoutMs, std::string* peer = nullptr);
// True when a TCP connection to 127.0.0.1:port is accepted.
bool listening(uint16_t port);
// Connects from source (an address of lo, e.g. 127.0.0.2) to target:port; the socket or -1.
int connectFrom(const char* source, const char* target, uint16_t port);
