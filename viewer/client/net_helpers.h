#pragma once
// Socket helpers every part of the stream client uses: datagram and stream
// sockets, reads with a time-out, multicast membership. Addresses and ports
// are in network order unless a name says otherwise.
#include "os_seam.h"

#include <cstdint>

// Where a media session or subsession receives: filled from the SDP and
// from the local end of the RTSP connection.
struct ConnectionInfo {
    static constexpr size_t kAddressSize = 50;

    int addressSpecified = 0;        // 1 when the SDP named an address other than 0.0.0.0
    uint16_t port = 0;               // host order, from the media line
    char address[kAddressSize] = {}; // connection address text
    sockaddr_in localAddress{};      // local end of the RTSP connection

    // Stores the text, cut to 49 characters; an over-long one is no address.
    void SetAddress(const char* text, size_t length);
};

bool InitWinsock();
sock_t SetupDatagramSocket(uint16_t portNet, const ConnectionInfo* info);
sock_t SetupStreamSocket(uint16_t portNet, bool makeNonBlocking);

// Waits for readability (no time-out when timeoutMs < 0): -1 on a time-out
// or failure; else the datagram's or stream's byte count (0: closed or a
// failed read, with the from address cleared).
long ReadSocket(sock_t s, void* buffer, size_t size, sockaddr_in* from, int timeoutMs, bool* truncated = nullptr);
// Repeats ReadSocket (5 s each) until size bytes are in; the bytes read.
long ReadSocketExact(sock_t s, void* buffer, size_t size, sockaddr_in* from);
// Reads count bytes of a stream and drops them; false when they did not all come.
bool SkipSocketBytes(sock_t s, size_t count);
// Sends one datagram; a non-zero ttl sets IP_MULTICAST_TTL first. 1 when whole.
int WriteSocket(sock_t s, uint32_t addressNet, uint16_t portNet, uint8_t ttl, const void* data, size_t length);

int GetReceiveBufferSize(sock_t s);
int SetReceiveBufferSize(sock_t s, int size);

// 224.0.1.0 to 239.255.255.255; the link-local block 224.0.0.x is not.
bool IsMulticastAddress(uint32_t addressNet);
int JoinGroup(sock_t s, uint32_t groupNet, const ConnectionInfo* info);
int LeaveGroup(sock_t s, uint32_t groupNet, const ConnectionInfo* info);
int JoinGroupSourceSpecific(sock_t s, uint32_t groupNet, uint32_t sourceNet);
int LeaveGroupSourceSpecific(sock_t s, uint32_t groupNet, uint32_t sourceNet);
// The bound port (binding to any port first when unbound); false when it stays 0.
bool GetSourcePort(sock_t s, uint16_t& portNet);
