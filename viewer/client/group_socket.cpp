/*
 * Binds a UDP socket, joins its multicast group and exchanges datagrams with the device. The
 * any-source constructor also sets a destination; the source-specific one only receives, so Output
 * and ChangeDestination do nothing on it. Addresses and ports are held in network byte order.
 */
#include "group_socket.h"

CGroupSocket::CGroupSocket(CUsageEnvironment&, uint32_t groupNet, uint16_t portNet, uint8_t ttl,
                           const ConnectionInfo* info)
    : CNetSocket(SetupDatagramSocket(portNet, info)),
      group_(groupNet),
      ttl_(ttl),
      info_(info)
{
    hasDestination_ = true;
    destAddress_ = groupNet;
    destPort_ = portNet;
    if (socket_ != kNoSocket)
        JoinGroup(socket_, group_, info_);
}

CGroupSocket::CGroupSocket(CUsageEnvironment&, uint32_t groupNet, SourceFilter source, uint16_t portNet,
                           const ConnectionInfo* info)
    : CNetSocket(SetupDatagramSocket(portNet, info)),
      group_(groupNet),
      sourceFilter_(source.addressNet),
      ttl_(255),
      info_(info)
{
    expectedSender_ = sourceFilter_;
    // When the source-specific join fails, an ordinary join takes its place. expectedSender_ then
    // still filters out other senders in HandleRead.
    if (socket_ != kNoSocket && !JoinGroupSourceSpecific(socket_, group_, sourceFilter_))
        JoinGroup(socket_, group_, info_);
}

CGroupSocket::~CGroupSocket()
{
    if (socket_ == kNoSocket)
        return;
    // Mirrors the constructors: the plain leave also serves a socket whose source-specific join
    // fell back.
    if (sourceFilter_ == 0 || !LeaveGroupSourceSpecific(socket_, group_, sourceFilter_))
        LeaveGroup(socket_, group_, info_);
}

void CGroupSocket::ChangeDestination(uint32_t addressNet, uint16_t portNet, int ttl)
{
    if (!hasDestination_)
        return;
    if (addressNet != 0 && addressNet != destAddress_) {
        if (IsMulticastAddress(addressNet)) {
            // The old group must be left before group_ is overwritten. A unicast address changes
            // only the destination, not the membership.
            LeaveGroup(socket_, group_, info_);
            group_ = addressNet;
            JoinGroup(socket_, group_, info_);
        }
        destAddress_ = addressNet;
    }
    if (portNet != 0)
        destPort_ = portNet;
    if (ttl != -1)
        ttl_ = uint8_t(ttl);
}

bool CGroupSocket::Output(const void* data, size_t length)
{
    if (!hasDestination_ || socket_ == kNoSocket)
        return false;
    // The TTL is passed on only when it differs from the last one sent; lastTtlSent_ starts at -1,
    // so the first multicast send includes it.
    uint8_t ttl = lastTtlSent_ == ttl_ ? 0 : ttl_;
    if (!IsMulticastAddress(destAddress_))
        ttl = 0;
    if (!WriteSocket(socket_, destAddress_, destPort_, ttl, data, length))
        return false;
    if (ttl != 0)
        lastTtlSent_ = ttl_;
    return true;
}

CGroupSocket::ReadResult CGroupSocket::HandleRead(void* buffer, size_t size, size_t& bytesRead)
{
    bytesRead = 0;
    sockaddr_in from{};
    bool truncated = false;
    long n = ReadSocket(socket_, buffer, size, &from, kReadTimeoutMs, &truncated);
    if (n < 0)
        return ReadResult::TimedOut;
    // An empty datagram also reads as 0 bytes but fills in its sender; an unset family therefore
    // marks a failure.
    if (n == 0 && from.sin_family == 0)
        return ReadResult::Failed;
    // Empty and oversized datagrams, and any from another sender, carry nothing for us.
    if (n == 0 || truncated || (expectedSender_ != 0 && from.sin_addr.s_addr != expectedSender_))
        return ReadResult::Ignored;
    bytesRead = size_t(n);
    return ReadResult::Datagram;
}
