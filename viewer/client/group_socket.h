#pragma once
// The UDP socket of one RTP stream: bound to the stream's client port, member
// of its multicast group when there is one, and sending to the device's RTP port.
#include "net_helpers.h"

class CUsageEnvironment;

class CNetSocket {
public:
    explicit CNetSocket(sock_t s) : socket_(s) {}
    virtual ~CNetSocket() { CloseSocket(socket_); }
    CNetSocket(const CNetSocket&) = delete;
    CNetSocket& operator=(const CNetSocket&) = delete;
    sock_t Socket() const { return socket_; }

protected:
    sock_t socket_;
};

class CGroupSocket : public CNetSocket {
public:
    static constexpr int kReadTimeoutMs = 5000;

    // Any-source member of the group (joined when it is a multicast address).
    CGroupSocket(CUsageEnvironment& env, uint32_t groupNet, uint16_t portNet, uint8_t ttl, const ConnectionInfo* info);
    // Source-specific member: datagrams from any other sender are ignored.
    struct SourceFilter {
        uint32_t addressNet;
    };
    CGroupSocket(CUsageEnvironment& env, uint32_t groupNet, SourceFilter source, uint16_t portNet,
                 const ConnectionInfo* info);
    ~CGroupSocket() override;

    void ChangeDestination(uint32_t addressNet, uint16_t portNet, int ttl);
    void RemoveAllDestinations() { hasDestination_ = false; }
    bool HasDestination() const { return hasDestination_; }
    uint32_t DestinationAddress() const { return destAddress_; }
    // Sends to the destination; false when that fails (or there is none).
    bool Output(const void* data, size_t length);

    // Accepts datagrams only from this sender (0: from anyone).
    void SetExpectedSender(uint32_t addressNet) { expectedSender_ = addressNet; }

    // Outcome of one read: a datagram, one to ignore, or the socket failed.
    enum class ReadResult { Datagram, Ignored, Failed, TimedOut };
    ReadResult HandleRead(void* buffer, size_t size, size_t& bytesRead);

    uint8_t Ttl() const { return ttl_; }

private:
    uint32_t group_;
    uint32_t sourceFilter_ = 0;
    uint8_t ttl_;
    const ConnectionInfo* info_;
    bool hasDestination_ = false;
    uint32_t destAddress_ = 0;
    uint16_t destPort_ = 0;
    uint32_t expectedSender_ = 0;
    int lastTtlSent_ = -1;
};
