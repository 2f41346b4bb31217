#pragma once
// The RTCP thread of one track: reads what the viewer sends on the track's
// RTCP socket and uses it only to keep the RTSP session alive. The device
// sends no RTCP. Over TCP and the HTTP tunnel the viewer's RTCP arrives
// interleaved on the RTSP connection, which the session itself reads, so the
// thread then stays idle. It sleeps until a packet comes or it is paused.

#include "socket_record.h"
#include "thread.h"
#include "wake_signal.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

class RTSPClientSession;

class RTCPSession : public Thread {
public:
    static constexpr size_t kMaxPacket = 128;

    explicit RTCPSession(RTSPClientSession* owner);
    ~RTCPSession() override;

    // mode: 0 UDP, 1 RTP over TCP, 2 HTTP tunnel; conn: the record to read
    // (UDP: the RTCP socket); command: the tunnel's command record.
    void Initial(int mode, tag_SocketStruct* conn, tag_SocketStruct* command);
    // Runs the thread.
    void StartProcess();
    // Pauses it; returns once it no longer reads its record. The record's
    // socket is closed only after this.
    void Stop();
    void addRTCPClient_TCP(unsigned rtpChannel, unsigned rtcpChannel, uint32_t ssrc);
    void addRTCPClient_UDP(uint32_t ssrc);
    uint32_t packetsRead() const { return packets_; }

protected:
    int Execute(void* arg) override;
    void Wake() override;

private:
    RTSPClientSession* const owner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool exit_ = false;
    int mode_ = 0;
    tag_SocketStruct* conn_ = nullptr;
    tag_SocketStruct* command_ = nullptr;
    uint32_t ssrc_ = 0;
    unsigned rtpChannel_ = 255;
    unsigned rtcpChannel_ = 255;
    std::atomic<uint32_t> packets_{0};
    WakeSignal wake_; // ends the wait for a packet
};
