#pragma once
// The stream client's one seam to the operating system: sockets (Winsock 2 on
// Windows, BSD sockets elsewhere), manual-reset events and the millisecond
// tick clock. Everything above it is portable C++.
#include <cstddef>
#include <cstdint>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <condition_variable>
#include <mutex>
#endif

// A socket handle; kNoSocket when there is none (Winsock's INVALID_SOCKET too).
using sock_t = std::intptr_t;
constexpr sock_t kNoSocket = -1;

// Starts Winsock 2.2 (or 1.1) once per process; always true elsewhere.
bool NetStartup();
sock_t OpenSocket(int type); // AF_INET, SOCK_DGRAM or SOCK_STREAM
void CloseSocket(sock_t s);
bool SetNonBlocking(sock_t s, bool on);
bool SetIntOption(sock_t s, int level, int name, int value);
bool GetIntOption(sock_t s, int level, int name, int& value);
bool SetRawOption(sock_t s, int level, int name, const void* value, size_t size);
bool BindSocket(sock_t s, uint32_t addressNet, uint16_t portNet);
// Connects, waiting at most timeoutMs (a negative time-out: blocking connect).
bool ConnectSocket(sock_t s, uint32_t addressNet, uint16_t portNet, int timeoutMs);
bool LocalAddress(sock_t s, sockaddr_in& out);
bool PeerAddress(sock_t s, sockaddr_in& out);

// Waits until the socket is readable (or writable): 1 ready, 0 time-out,
// -1 failure. A negative time-out waits without end.
int WaitSocket(sock_t s, bool forWrite, int timeoutMs);
// Waits at most timeoutMs for any of the sockets to become readable and puts
// those into ready: their count, 0 on a time-out, -1 on failure. An empty set
// simply waits out the time.
int WaitAnyReadable(const std::vector<sock_t>& sockets, int timeoutMs, std::vector<sock_t>& ready);

// Byte counts, 0 for an orderly close, -1 on failure. RecvFrom on a datagram
// socket reports, through truncated, a datagram larger than the buffer.
long RecvFrom(sock_t s, void* buffer, size_t size, sockaddr_in* from, bool* truncated = nullptr);
long Recv(sock_t s, void* buffer, size_t size);
long Send(sock_t s, const void* data, size_t size);
long SendTo(sock_t s, const void* data, size_t size, uint32_t addressNet, uint16_t portNet);
int LastSocketError();

// The first IPv4 address of a dotted address or host name, network order; 0 when none.
uint32_t ResolveIPv4(const char* host);

uint32_t TickCountMs();
void SleepMs(unsigned ms);

// A manual-reset event: stays signalled until Reset.
class CEvent {
public:
    CEvent();
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    void Set();
    void Reset();
    bool IsSet();
    // True when signalled within timeoutMs (negative: without end).
    bool Wait(int timeoutMs);

private:
#ifdef _WIN32
    HANDLE handle_;
#else
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
#endif
};
