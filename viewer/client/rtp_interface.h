#pragma once
// Where a source's RTP packets come from: its UDP group socket, or channels of
// the RTSP connection when the media are interleaved in it.
#include "group_socket.h"
#include "task_loop.h"

#include <atomic>
#include <mutex>
#include <vector>

class CRtpSource;

// The two signals the reading path gives the session's keep-alive: a reply to
// an RTSP request seen on the interleaved connection, and a lost connection.
struct SignalRecord {
    std::mutex lock; // guards replySeen
    int replySeen = 0;
    std::atomic<int> connectionLost{0};
};

class CRtpInterface {
public:
    CRtpInterface(CRtpSource& owner, CGroupSocket& socket) : owner_(owner), socket_(socket) {}
    ~CRtpInterface();
    CRtpInterface(const CRtpInterface&) = delete;
    CRtpInterface& operator=(const CRtpInterface&) = delete;

    // Media arrive interleaved on s, channel `channel`: no UDP destination any more.
    void SetStreamSocket(sock_t s, uint8_t channel);
    bool UsingTcp() const { return !tcpStreams_.empty(); }
    // To every UDP destination and, '$'-framed, on every TCP stream.
    bool SendPacket(const void* data, size_t size);
    void StartNetworkReading(BackgroundHandlerProc handler, SignalRecord& signals);
    void StopNetworkReading();

    // Reads one packet: from UDP, or the announced interleaved frame. False
    // when nothing usable came (a failed read also signals a lost connection).
    bool HandleRead(uint8_t* buffer, size_t size, size_t& bytesRead);

    // Set by the interleaved reader before it calls the read handler.
    void SetNextTcpRead(sock_t s, uint16_t size)
    {
        nextTcpReadSocket_ = s;
        nextTcpReadSize_ = size;
    }
    CRtpSource& Owner() { return owner_; }
    CGroupSocket& GroupSocket() { return socket_; }

    // The interleaved reader of one TCP socket (event-loop handler).
    static void InterleavedReadHandler(void* descriptor, int mask);

private:
    struct TcpStream {
        sock_t socket;
        uint8_t channel;
    };
    CRtpSource& owner_;
    CGroupSocket& socket_;
    std::vector<TcpStream> tcpStreams_;
    sock_t nextTcpReadSocket_ = kNoSocket;
    uint16_t nextTcpReadSize_ = 0;
    BackgroundHandlerProc handler_ = nullptr;
    SignalRecord* signals_ = nullptr;
};
