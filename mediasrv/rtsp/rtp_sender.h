#pragma once
// The RTP sender of one track for one viewer: a thread that takes frames
// from the track's ring and sends them as RTP packets over UDP (unicast or
// multicast) or interleaved on a TCP connection (plain RTSP or the GET
// connection of an HTTP tunnel). The RTSP session drives it through its
// states; none of its operations waits longer than one send slice.

#include "buffer_info_dup.h"
#include "rtp_packet.h"
#include "socket_record.h"
#include "thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class RTCPSession;
class RTSPClientSession;
class ServerMediaSubsession;
class MPEG4VideoSubsession;
class PCMAudioSubsession;

enum StreamingMode { kModeUdp = 0, kModeTcp = 1, kModeHttp = 2 };

class ClientThread : public Thread {
public:
    enum ClientState { kSetUp = 0, kPaused = 1, kPlaying = 2, kTornDown = 3 };
    static constexpr int kSendSliceMs = 1000; // a blocked TCP viewer is checked this often

    ~ClientThread() override;

    // Transport chosen at SETUP: mode (kModeUdp or kModeTcp), the record to
    // send on, the interleaved channel (rtp::kNotInterleaved over UDP) and
    // whether to strip the PES header.
    void Initial(int mode, tag_SocketStruct* conn, uint8_t channel, unsigned skipPes);
    // 1 pause, 2 play, 3 tear down. PAUSE and teardown make the next frame
    // sent a fresh start (key frame for video, newest frame for audio).
    void setClientState(int state);
    int getClientState() const { return state_.load(); }
    // Returns once a torn-down sender no longer touches its connection
    // (within one send slice).
    void waitIdle();
    // The time stamp of the first packet the sender sends when it plays:
    // prepares that frame, waiting at most waitMs. False when no frame came.
    bool getCurrentTimestamp(uint32_t* timestamp, int waitMs);

    uint16_t getSeqNum() const { return sequence_.load(); }
    uint32_t getSSRC() const { return ssrc_; }
    const char* getTrackID() const;
    ServerMediaSubsession* track() const { return track_; }
    RTCPSession* getRTCPSession() const { return rtcp_; }
    void RegRTCPSession(RTCPSession* rtcp) { rtcp_ = rtcp; }
    void RegRTSPClientSession(RTSPClientSession* session) { session_ = session; }
    bool IsSetup() const { return setUp_.load(); }
    void DoSetup() { setUp_.store(true); }
    void SetSkipPES(unsigned skip) { skipPes_.store(skip != 0); }
    uint32_t packetCount() const { return packets_.load(); }

    // Pauses the RTCP thread, ends and joins the sender thread.
    void stop();

protected:
    ClientThread(ServerMediaSubsession* track, unsigned threaded);

    int Execute(void* arg) override;
    void Wake() override;

    // Loads the next frame; with restart the first frame of a new stream.
    // False when the sender is stopping.
    virtual bool getNextBufferInfo(bool restart) = 0;
    // The next payload chunk of the loaded frame; *last for its final one.
    virtual const uint8_t* recvDataParser(size_t* length, bool* last) = 0;
    virtual bool frameSent() const = 0;
    // Time stamp of the loaded frame.
    virtual uint32_t getTimestamp() const = 0;
    // Releases whatever getNextBufferInfo may be waiting on.
    virtual void ChildStop() {}

    bool exiting() const { return exit_.load(); }
    bool skipPes() const { return skipPes_.load(); }

    const unsigned threaded_;

private:
    bool frameReady() const { return frameLoaded_ && servedRestart_ == restartCount_; }
    // Sends the loaded frame; false when interrupted before its end.
    bool sendFrame(int mode, tag_SocketStruct* conn, uint8_t channel);
    bool sendPacket(int mode, tag_SocketStruct* conn, const uint8_t* packet, size_t length);
    // IP type of service, and the TTL of a multicast track, from the store:
    // set once per frame when they changed (or with force).
    void applySocketOptions(int mode, int sock, bool force);

    ServerMediaSubsession* const track_;
    const uint8_t payloadType_;
    const uint32_t ssrc_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<int> state_{kTornDown};
    std::atomic<bool> exit_{false};
    bool failed_ = false; // a send failed; cleared by the next PLAY
    bool prefetchWanted_ = false;
    bool frameLoaded_ = false;
    unsigned restartCount_ = 1; // the first frame is always a fresh start
    unsigned servedRestart_ = 0;
    uint32_t loadedTimestamp_ = 0;
    bool sending_ = false;
    bool applyTos_ = true;
    int mode_ = kModeUdp;
    tag_SocketStruct* conn_ = nullptr;
    uint8_t channel_ = rtp::kNotInterleaved;

    std::atomic<bool> skipPes_{true};
    std::atomic<bool> setUp_{false};
    std::atomic<uint16_t> sequence_;
    std::atomic<uint32_t> packets_{0};
    int tosApplied_ = -1; // the IP_TOS value last set (sender thread only)
    int ttlApplied_ = -1; // the IP_MULTICAST_TTL value last set (sender thread only)
    // Live store values read for every frame, looked up at SETUP.
    std::atomic<const char*> tosEnable_{nullptr};
    std::atomic<const char*> tosPriority_{nullptr};
    std::atomic<const char*> multicastTtl_{nullptr};

    RTCPSession* rtcp_ = nullptr;
    RTSPClientSession* session_ = nullptr;
};

class MPEG4ClientThread : public ClientThread {
public:
    MPEG4ClientThread(MPEG4VideoSubsession* track, unsigned threaded);
    ~MPEG4ClientThread() override;

protected:
    bool getNextBufferInfo(bool restart) override;
    const uint8_t* recvDataParser(size_t* length, bool* last) override;
    bool frameSent() const override { return chunker_.done(); }
    uint32_t getTimestamp() const override { return timestamp_; }
    void ChildStop() override;

private:
    std::unique_ptr<BufferInfoDup> copier_;
    BufferInfoDup::KeyFrameRequest keyFrameRequest_;
    rtp::FrameChunker chunker_;
    uint32_t timestamp_ = 0;
};

class PCMClientThread : public ClientThread {
public:
    static constexpr size_t kMaxAudioFrame = 2048;
    static constexpr int kEntryWaitMs = 100;

    PCMClientThread(PCMAudioSubsession* track, unsigned threaded);
    ~PCMClientThread() override;

protected:
    bool getNextBufferInfo(bool restart) override;
    const uint8_t* recvDataParser(size_t* length, bool* last) override;
    bool frameSent() const override { return left_ == 0; }
    uint32_t getTimestamp() const override { return timestamp_; }

private:
    FrameRing* ring_;
    unsigned readIndex_ = 0;
    uint8_t frame_[kMaxAudioFrame];
    size_t left_ = 0;
    size_t frameLength_ = 0;
    uint32_t timestamp_;
};
