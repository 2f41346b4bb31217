#pragma once
// Loopback sockets for the stream client's tests, through the same seam as
// the client (so they run natively and under wine).
#include "os_seam.h"
#include "stream_host.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clienttest {

inline uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

// A TCP listener on 127.0.0.1 at a port of the system's choice.
inline sock_t Listen(uint16_t& port)
{
    sock_t s = OpenSocket(SOCK_STREAM);
    sockaddr_in local{};
    if (s == kNoSocket || !BindSocket(s, Loopback(), 0) || listen(s, 8) != 0 || !LocalAddress(s, local))
        return kNoSocket;
    port = ntohs(local.sin_port);
    return s;
}

// One accepted connection within timeoutMs, or kNoSocket.
inline sock_t Accept(sock_t listener, int timeoutMs)
{
    if (WaitSocket(listener, false, timeoutMs) != 1)
        return kNoSocket;
#ifdef _WIN32
    SOCKET s = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? kNoSocket : sock_t(s);
#else
    return accept(int(listener), nullptr, nullptr);
#endif
}

// A connected TCP pair on 127.0.0.1.
struct TcpPair {
    sock_t a = kNoSocket, b = kNoSocket;
    TcpPair()
    {
        uint16_t port = 0;
        sock_t listener = Listen(port);
        a = OpenSocket(SOCK_STREAM);
        if (listener != kNoSocket && ConnectSocket(a, Loopback(), htons(port), 5000) && SetNonBlocking(a, false))
            b = Accept(listener, 5000);
        CloseSocket(listener);
    }
    ~TcpPair()
    {
        CloseSocket(a);
        CloseSocket(b);
    }
};

inline bool SendAll(sock_t s, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        long n = Send(s, data.data() + sent, data.size() - sent);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// Reads until the text read ends with `end` (or the connection closes, or
// timeoutMs passes between bytes).
inline std::string ReadUntil(sock_t s, const std::string& end, int timeoutMs = 10000)
{
    std::string text;
    char c;
    while (WaitSocket(s, false, timeoutMs) == 1 && Recv(s, &c, 1) == 1) {
        text += c;
        if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
            break;
    }
    return text;
}

// Answers each request (a header up to its blank line) with the next reply
// of its script; a reply "<silent>" answers nothing, "<self>" in a reply is
// the server's own URL. A connection the client closes is followed by the next one.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<std::string> replies) : replies_(std::move(replies))
    {
        listener_ = clienttest::Listen(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        done_ = true;
        thread_.join();
        CloseSocket(listener_);
    }
    std::string url(const std::string& path = "/udpstream") const
    {
        return "rtsp://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }
    int connections() const { return connections_; }

private:
    void serve()
    {
        sock_t connection = kNoSocket;
        size_t next = 0;
        while (!done_ && next < replies_.size()) {
            if (connection == kNoSocket) {
                connection = clienttest::Accept(listener_, 50);
                connections_ += connection != kNoSocket ? 1 : 0;
                continue;
            }
            std::string request = clienttest::ReadUntil(connection, "\r\n\r\n");
            if (request.empty()) {
                CloseSocket(connection);
                connection = kNoSocket;
                continue;
            }
            {
                std::lock_guard<std::mutex> hold(lock_);
                requests_.push_back(request);
            }
            std::string reply = replies_[next++];
            size_t self = reply.find("<self>");
            if (self != std::string::npos)
                reply.replace(self, 6, url());
            if (reply != "<silent>")
                clienttest::SendAll(connection, reply);
        }
        while (!done_)
            SleepMs(5);
        CloseSocket(connection);
    }

    std::vector<std::string> replies_;
    sock_t listener_ = kNoSocket;
    uint16_t port_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<int> connections_{0};
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A host without renderers: the test takes the frames from the manager itself.
class NoRenderers : public IStreamHost {
public:
    std::unique_ptr<IMediaRenderer> CreateVideoWindow(CStreamManager&, bool) override { return nullptr; }
    std::unique_ptr<IMediaRenderer> CreateAudioPlayer(CStreamManager&) override { return nullptr; }
    void StreamStarted() override { ++started; }
    std::atomic<int> started{0};
};

// The reports of a stream manager's callback (set with record), as (type, value).
class Reports {
public:
    static void record(void* control, int type, int, int, int value)
    {
        auto* r = static_cast<Reports*>(control);
        std::lock_guard<std::mutex> hold(r->lock_);
        r->seen_.emplace_back(type, value);
    }
    std::vector<std::pair<int, int>> all()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return seen_;
    }
    bool has(int type, int value)
    {
        std::lock_guard<std::mutex> hold(lock_);
        return std::find(seen_.begin(), seen_.end(), std::make_pair(type, value)) != seen_.end();
    }

private:
    std::mutex lock_;
    std::vector<std::pair<int, int>> seen_;
};

} // namespace clienttest
