/*
 * Wraps the socket calls of the platform layer for opening, timed reading, sending and multicast
 * membership. Reads build on each other: SkipSocketBytes calls ReadSocketExact, which repeats
 * ReadSocket, which waits before it receives. The join and leave functions share two helpers and
 * differ just in the option they pass. Both set-up functions close a socket that could not be
 * prepared, so the caller gets either a usable handle or kNoSocket.
 */
#include "net_helpers.h"

#include <cstring>

namespace {

constexpr int kExactReadTimeoutMs = 5000;

// An address outside the multicast range counts as success with nothing done, so callers need not
// tell unicast from multicast.
int membership(sock_t s, int option, uint32_t groupNet, const ConnectionInfo* info)
{
    if (!IsMulticastAddress(groupNet))
        return 1;
    ip_mreq request{};
    in_addr named{};
    // The address text in info replaces the given group when it is valid dotted notation. The
    // interface comes from the RTSP connection's local end; while that is still zero, the system
    // chooses.
    request.imr_multiaddr.s_addr =
        info != nullptr && inet_pton(AF_INET, info->address, &named) == 1 ? named.s_addr : groupNet;
    request.imr_interface.s_addr = info != nullptr ? info->localAddress.sin_addr.s_addr : INADDR_ANY;
    return SetRawOption(s, IPPROTO_IP, option, &request, sizeof request) ? 1 : 0;
}

int sourceMembership(sock_t s, int option, uint32_t groupNet, uint32_t sourceNet)
{
    if (!IsMulticastAddress(groupNet))
        return 1;
    // Members are set by name because their order in this structure differs between platforms.
    ip_mreq_source request{};
    request.imr_multiaddr.s_addr = groupNet;
    request.imr_sourceaddr.s_addr = sourceNet;
    request.imr_interface.s_addr = INADDR_ANY;
    return SetRawOption(s, IPPROTO_IP, option, &request, sizeof request) ? 1 : 0;
}

} // namespace

void ConnectionInfo::SetAddress(const char* text, size_t length)
{
    // 49 characters fit with the terminator; 50 or more store an empty text rather than a cut
    // address.
    if (length >= kAddressSize)
        length = 0;
    std::memcpy(address, text, length);
    address[length] = '\0';
}

bool InitWinsock() { return NetStartup(); }

sock_t SetupDatagramSocket(uint16_t portNet, const ConnectionInfo* info)
{
    sock_t s = OpenSocket(SOCK_DGRAM);
    if (s == kNoSocket)
        return kNoSocket;
    bool specified = info != nullptr && info->addressSpecified == 1;
    uint32_t address = specified ? info->localAddress.sin_addr.s_addr : INADDR_ANY;
#ifndef _WIN32
    // Linux hands a group's datagrams only to sockets bound to the group (or
    // the wildcard), not to the interface's own address.
    in_addr group{};
    if (specified && inet_pton(AF_INET, info->address, &group) == 1 && IsMulticastAddress(group.s_addr))
        address = group.s_addr;
#endif
    // info->port is in host order and needs htons, while portNet is already in network order.
    // Address reuse must be set before the bind to have an effect on it.
    uint16_t port = specified ? htons(info->port) : portNet;
    if (!SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1) || !BindSocket(s, address, port)) {
        CloseSocket(s);
        return kNoSocket;
    }
    return s;
}

sock_t SetupStreamSocket(uint16_t portNet, bool makeNonBlocking)
{
    sock_t s = OpenSocket(SOCK_STREAM);
    if (s == kNoSocket)
        return kNoSocket;
    // Port 0 skips the bind, so the system picks a local port on connecting.
    if (!SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1) || (portNet != 0 && !BindSocket(s, INADDR_ANY, portNet)) ||
        (makeNonBlocking && !SetNonBlocking(s, true))) {
        CloseSocket(s);
        return kNoSocket;
    }
    return s;
}

long ReadSocket(sock_t s, void* buffer, size_t size, sockaddr_in* from, int timeoutMs, bool* truncated)
{
    if (WaitSocket(s, false, timeoutMs) != 1)
        return -1;
    long n = RecvFrom(s, buffer, size, from, truncated);
    // Clearing the sender keeps a stale address from being taken for this read's. The result 0
    // stays distinct from the -1 of a wait that brought nothing.
    if (n < 0) {
        if (from != nullptr)
            *from = sockaddr_in{};
        return 0;
    }
    return n;
}

// The time-out applies to each read, so a slow sender can stretch the call well past five seconds.
// On a time-out, failure or close the count is short, and the caller must compare it with size.
long ReadSocketExact(sock_t s, void* buffer, size_t size, sockaddr_in* from)
{
    size_t done = 0;
    while (done < size) {
        long n = ReadSocket(s, static_cast<char*>(buffer) + done, size - done, from, kExactReadTimeoutMs);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return long(done);
}

bool SkipSocketBytes(sock_t s, size_t count)
{
    // 2500 bytes are read as 1024, 1024 and 452. After a false result part of the data may already
    // be consumed.
    uint8_t discard[1024];
    while (count > 0) {
        size_t chunk = count < sizeof discard ? count : sizeof discard;
        if (ReadSocketExact(s, discard, chunk, nullptr) != long(chunk))
            return false;
        count -= chunk;
    }
    return true;
}

int WriteSocket(sock_t s, uint32_t addressNet, uint16_t portNet, uint8_t ttl, const void* data, size_t length)
{
    // A ttl of 0 leaves the socket's setting alone; any other value stays in force for later
    // sends. The option's value type depends on the platform, and sizeof follows it.
    if (ttl != 0) {
#ifdef _WIN32
        int value = ttl;
#else
        unsigned char value = ttl;
#endif
        if (!SetRawOption(s, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value))
            return 0;
    }
    return SendTo(s, data, length, addressNet, portNet) == long(length) ? 1 : 0;
}

int GetReceiveBufferSize(sock_t s)
{
    int size = 0;
    return GetIntOption(s, SOL_SOCKET, SO_RCVBUF, size) ? size : 0;
}

// Returns the size the system reports, not the one requested; Linux, for instance, caps the
// request and reports double the value.
int SetReceiveBufferSize(sock_t s, int size)
{
    SetIntOption(s, SOL_SOCKET, SO_RCVBUF, size);
    return GetReceiveBufferSize(s);
}

bool IsMulticastAddress(uint32_t addressNet)
{
    uint32_t a = ntohl(addressNet);
    return a > 0xE00000FF && a <= 0xEFFFFFFF;
}

int JoinGroup(sock_t s, uint32_t groupNet, const ConnectionInfo* info)
{
    return membership(s, IP_ADD_MEMBERSHIP, groupNet, info);
}

int LeaveGroup(sock_t s, uint32_t groupNet, const ConnectionInfo* info)
{
    return membership(s, IP_DROP_MEMBERSHIP, groupNet, info);
}

int JoinGroupSourceSpecific(sock_t s, uint32_t groupNet, uint32_t sourceNet)
{
    return sourceMembership(s, IP_ADD_SOURCE_MEMBERSHIP, groupNet, sourceNet);
}

int LeaveGroupSourceSpecific(sock_t s, uint32_t groupNet, uint32_t sourceNet)
{
    return sourceMembership(s, IP_DROP_SOURCE_MEMBERSHIP, groupNet, sourceNet);
}

bool GetSourcePort(sock_t s, uint16_t& portNet)
{
    sockaddr_in local{};
    if (!LocalAddress(s, local))
        return false;
    // Port 0 means not yet bound, so binding to any port makes the system assign one, which the
    // second query reads.
    if (local.sin_port == 0) {
        if (!BindSocket(s, INADDR_ANY, 0) || !LocalAddress(s, local))
            return false;
    }
    portNet = local.sin_port;
    return portNet != 0;
}
