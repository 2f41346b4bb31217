/*
 * Wraps sockets, a manual-reset event, a millisecond clock and name lookup so that callers see the
 * same results on Winsock and on POSIX. Socket failures come back as false, -1 or kNoSocket, and a
 * failed lookup as 0. OpenSocket and ResolveIPv4 start Winsock themselves through NetStartup; the
 * other socket functions take a socket that already exists. Addresses and ports are passed in
 * network byte order. ConnectSocket is built from SetNonBlocking, WaitSocket and GetIntOption to
 * put a time limit on a connect.
 */
#include "os_seam.h"

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <mutex>
#else
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace {

// Both values must already be in network order: nothing is swapped here, so port 554 has to come
// in as htons(554).
sockaddr_in makeAddress(uint32_t addressNet, uint16_t portNet)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addressNet;
    a.sin_port = portNet;
    return a;
}

#ifdef _WIN32
SOCKET native(sock_t s) { return static_cast<SOCKET>(s); }
#else
int native(sock_t s) { return static_cast<int>(s); }
#endif

} // namespace

#ifdef _WIN32

bool NetStartup()
{
    // The start is tried once per process and its outcome kept: after a failure, later calls
    // return false without a new try.
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data;
        for (WORD version : {MAKEWORD(2, 2), MAKEWORD(1, 1)}) {
            if (WSAStartup(version, &data) != 0)
                continue;
            // WSAStartup can succeed with a version other than the one asked for, so the granted
            // one is checked; a refused one is balanced by WSACleanup before the next try.
            if (data.wVersion == MAKEWORD(2, 2) || data.wVersion == MAKEWORD(1, 1)) {
                started = true;
                return;
            }
            WSACleanup();
        }
    });
    return started;
}

void CloseSocket(sock_t s)
{
    if (s != kNoSocket)
        closesocket(native(s));
}

bool SetNonBlocking(sock_t s, bool on)
{
    u_long arg = on ? 1 : 0;
    return ioctlsocket(native(s), FIONBIO, &arg) == 0;
}

int LastSocketError() { return WSAGetLastError(); }

uint32_t TickCountMs() { return GetTickCount(); }

// TRUE makes the reset manual, so Set releases every waiter and lasts until Reset; FALSE starts
// the event unsignalled.
CEvent::CEvent() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
CEvent::~CEvent() { CloseHandle(handle_); }
void CEvent::Set() { SetEvent(handle_); }
void CEvent::Reset() { ResetEvent(handle_); }
bool CEvent::IsSet() { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }
bool CEvent::Wait(int timeoutMs)
{
    return WaitForSingleObject(handle_, timeoutMs < 0 ? INFINITE : DWORD(timeoutMs)) == WAIT_OBJECT_0;
}

#else

bool NetStartup() { return true; }

void CloseSocket(sock_t s)
{
    if (s != kNoSocket)
        close(native(s));
}

bool SetNonBlocking(sock_t s, bool on)
{
    // The present flags are read first so that only O_NONBLOCK changes; a failed read, -1, must
    // not be written back as flags.
    int flags = fcntl(native(s), F_GETFL);
    return flags >= 0 && fcntl(native(s), F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

int LastSocketError() { return errno; }

uint32_t TickCountMs()
{
    using namespace std::chrono;
    // The count is cut to 32 bits and wraps after about 49.7 days, so times are compared by
    // unsigned subtraction: 5 - 4294967290 gives 11 ms.
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

CEvent::CEvent() = default;
CEvent::~CEvent() = default;
void CEvent::Set()
{
    std::lock_guard<std::mutex> hold(mutex_);
    set_ = true;
    // One Set frees all the threads in Wait, as a manual-reset event must; set_ stays true, so a
    // later Wait returns at once.
    changed_.notify_all();
}
void CEvent::Reset()
{
    std::lock_guard<std::mutex> hold(mutex_);
    set_ = false;
}
bool CEvent::IsSet()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return set_;
}
bool CEvent::Wait(int timeoutMs)
{
    std::unique_lock<std::mutex> hold(mutex_);
    if (timeoutMs < 0) {
        // The predicate holds off spurious wake-ups and also catches a Set made before the wait
        // began.
        changed_.wait(hold, [this] { return set_; });
        return true;
    }
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return set_; });
}

#endif

sock_t OpenSocket(int type)
{
    if (!NetStartup())
        return kNoSocket;
#ifdef _WIN32
    SOCKET s = socket(AF_INET, type, 0);
    return s == INVALID_SOCKET ? kNoSocket : sock_t(s);
#else
    int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    return s < 0 ? kNoSocket : sock_t(s);
#endif
}

bool SetIntOption(sock_t s, int level, int name, int value)
{
    return SetRawOption(s, level, name, &value, sizeof value);
}

bool GetIntOption(sock_t s, int level, int name, int& value)
{
    socklen_t size = sizeof value;
    return getsockopt(native(s), level, name, reinterpret_cast<char*>(&value), &size) == 0;
}

bool SetRawOption(sock_t s, int level, int name, const void* value, size_t size)
{
    return setsockopt(native(s), level, name, static_cast<const char*>(value), socklen_t(size)) == 0;
}

bool BindSocket(sock_t s, uint32_t addressNet, uint16_t portNet)
{
    sockaddr_in a = makeAddress(addressNet, portNet);
    return bind(native(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool ConnectSocket(sock_t s, uint32_t addressNet, uint16_t portNet, int timeoutMs)
{
    sockaddr_in a = makeAddress(addressNet, portNet);
    if (timeoutMs < 0)
        return connect(native(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // The socket stays non-blocking after this path, whether the connect succeeds or not; the
    // blocking path above leaves the mode alone.
    if (!SetNonBlocking(s, true))
        return false;
    bool ok = connect(native(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // A non-blocking connect normally returns at once, still in progress. Writability then only
    // says that the attempt has ended; SO_ERROR tells whether it succeeded, and a time-out leaves
    // ok false.
    if (!ok && WaitSocket(s, true, timeoutMs) == 1) {
        int error = 0;
        ok = GetIntOption(s, SOL_SOCKET, SO_ERROR, error) && error == 0;
    }
    return ok;
}

bool LocalAddress(sock_t s, sockaddr_in& out)
{
    socklen_t size = sizeof out;
    return getsockname(native(s), reinterpret_cast<sockaddr*>(&out), &size) == 0;
}

bool PeerAddress(sock_t s, sockaddr_in& out)
{
    socklen_t size = sizeof out;
    return getpeername(native(s), reinterpret_cast<sockaddr*>(&out), &size) == 0;
}

int WaitSocket(sock_t s, bool forWrite, int timeoutMs)
{
#ifdef _WIN32
    fd_set set, errors;
    FD_ZERO(&set);
    FD_ZERO(&errors);
    FD_SET(native(s), &set);
    FD_SET(native(s), &errors);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int n = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &errors, timeoutMs < 0 ? nullptr : &tv);
    if (n > 0 && FD_ISSET(native(s), &errors) && !FD_ISSET(native(s), &set))
        return forWrite ? -1 : 1; // a failed connect shows up only here
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
#else
    pollfd p{native(s), short(forWrite ? POLLOUT : POLLIN), 0};
    int n;
    do
        n = poll(&p, 1, timeoutMs);
    while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
#endif
}

int WaitAnyReadable(const std::vector<sock_t>& sockets, int timeoutMs, std::vector<sock_t>& ready)
{
    ready.clear();
    if (sockets.empty()) {
        SleepMs(unsigned(timeoutMs));
        return 0;
    }
#ifdef _WIN32
    fd_set set;
    FD_ZERO(&set);
    for (sock_t s : sockets)
        FD_SET(native(s), &set);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int n = select(0, &set, nullptr, nullptr, &tv);
    if (n > 0)
        for (sock_t s : sockets)
            if (FD_ISSET(native(s), &set))
                ready.push_back(s);
#else
    std::vector<pollfd> fds;
    for (sock_t s : sockets)
        fds.push_back({native(s), POLLIN, 0});
    int n = poll(fds.data(), fds.size(), timeoutMs);
    // A signal ends this wait early as a time-out, not as a failure.
    if (n < 0 && errno == EINTR)
        n = 0;
    // Any event counts, not just POLLIN, so a closed or failed socket is handed over for reading
    // and noticed there.
    if (n > 0)
        for (const pollfd& p : fds)
            if (p.revents != 0)
                ready.push_back(p.fd);
#endif
    return n < 0 ? -1 : int(ready.size());
}

long RecvFrom(sock_t s, void* buffer, size_t size, sockaddr_in* from, bool* truncated)
{
    sockaddr_in sender{};
    socklen_t senderSize = sizeof sender;
    if (truncated != nullptr)
        *truncated = false;
#ifdef _WIN32
    int n = recvfrom(native(s), static_cast<char*>(buffer), int(size), 0, reinterpret_cast<sockaddr*>(&sender),
                     &senderSize);
    // Winsock fills the buffer but reports a datagram that is too large as an error; it is turned
    // into a full read here.
    if (n < 0 && WSAGetLastError() == WSAEMSGSIZE) {
        n = int(size);
        if (truncated != nullptr)
            *truncated = true;
    }
#else
    // MSG_TRUNC reports a datagram's whole length (on a stream it would discard data).
    long n = recvfrom(native(s), buffer, size, truncated != nullptr ? MSG_TRUNC : 0,
                      reinterpret_cast<sockaddr*>(&sender), &senderSize);
    // With MSG_TRUNC a 2000-byte datagram read into 1500 bytes gives 2000; the count is cut to the
    // 1500 stored. Without the flag, n never exceeds size.
    if (n > long(size)) {
        n = long(size);
        if (truncated != nullptr)
            *truncated = true;
    }
#endif
    if (from != nullptr)
        *from = n >= 0 ? sender : sockaddr_in{};
    return n < 0 ? -1 : long(n);
}

long Recv(sock_t s, void* buffer, size_t size)
{
    long n = recv(native(s), static_cast<char*>(buffer), int(size), 0);
    return n < 0 ? -1 : n;
}

long Send(sock_t s, const void* data, size_t size)
{
#ifdef _WIN32
    long n = send(native(s), static_cast<const char*>(data), int(size), 0);
#else
    // Without MSG_NOSIGNAL, writing to a connection closed by the peer raises SIGPIPE, which by
    // default ends the process.
    long n = send(native(s), data, size, MSG_NOSIGNAL);
#endif
    return n < 0 ? -1 : n;
}

long SendTo(sock_t s, const void* data, size_t size, uint32_t addressNet, uint16_t portNet)
{
    sockaddr_in a = makeAddress(addressNet, portNet);
    long n = sendto(native(s), static_cast<const char*>(data), int(size), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return n < 0 ? -1 : n;
}

uint32_t ResolveIPv4(const char* host)
{
    if (!NetStartup() || host == nullptr || *host == '\0')
        return 0;
    in_addr dotted{};
    if (inet_pton(AF_INET, host, &dotted) == 1)
        return dotted.s_addr;
    addrinfo hints{};
    // Asking for AF_INET alone is what makes the cast of ai_addr to sockaddr_in valid.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
        return 0;
    uint32_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return address;
}

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
