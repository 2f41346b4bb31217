#pragma once
// Loopback sockets for the stream client's tests, through the same seam as
// the client (so they run natively and under wine).
#include "os_seam.h"

#include <string>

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

} // namespace clienttest
