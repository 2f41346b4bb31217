#pragma once
// One pre-started RTSP session thread. It serves one connection at a time:
// reads requests, checks Digest authorization, answers OPTIONS, DESCRIBE,
// SETUP, PLAY, PAUSE, GET_PARAMETER and TEARDOWN, drives its RTP senders,
// pings a silent viewer and drops it after the session time-out. The same
// class serves plain RTSP and RTSP tunnelled in HTTP (a POST connection
// carrying Base64 requests, a GET connection for replies and media).
//
// Each session handles its own requests on its own thread; nothing a
// request waits for (a key frame, a slow viewer) holds a lock that another
// session needs.

#include "authenticator.h"
#include "base64.h"
#include "binary_signal.h"
#include "rtsp_request.h"
#include "socket_record.h"
#include "thread.h"
#include "wake_signal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <netinet/in.h>

class ClientThread;
class RTCPSession;
class RTSPServer;
struct SessionTimeouts;
class ServerMediaSession;

// A SETUP that a control session hands over to a stream session.
struct SetupHandOver {
    tag_SocketStruct* requestConn;
    tag_SocketStruct* replyConn;
    unsigned tunnel;
    unsigned sessionNumber;
    const char* request; // the SETUP and any bytes buffered after it
    size_t requestLength;
    const char* cookie;
    Base64StreamDecoder decoder; // the tunnel's decoding state
};

class RTSPClientSession : public Thread {
public:
    static constexpr int kRecords = 5;
    static constexpr int kTracks = 2;
    static constexpr size_t kCookieSize = 100;
    static constexpr int kFirstFrameWaitMs = 2000; // PLAY waits this long per track for its first frame
    static constexpr int kReplySendMs = 5000;      // a reply waits this long for a viewer that does not read
    static constexpr int kSessionPriority = -15;

    explicit RTSPClientSession(RTSPServer* server);
    ~RTSPClientSession() override;

    // Starts idle. A stream session (streamName set) creates its two
    // senders, with their own threads when withSenders; the multicast
    // sender session also opens the multicast sockets. 1, or -1 when the
    // stream or one of its tracks is missing.
    int Initial(const char* streamName, unsigned withSenders, unsigned control);

    // A new plain connection.
    void setRTSPSocket(int sock, const sockaddr_in& peer, unsigned sessionNumber);
    // A SETUP handed over by a control session.
    void setRTSPSocket(const SetupHandOver& handOver);
    // A new tunnel pair; the bytes are the first Base64 text of the POST
    // body. False (nothing taken) when a peer address cannot be read.
    bool createHTTPConnection(int postSock, int getSock, const char* cookie, const char* data, int len);
    // A tunnel viewer's new POST connection: replaces the previous one.
    void assignHTTPCommandConnection(int postSock, const char* data, int len);
    void StratProcessConnection();
    void Reset();

    bool IsActive() const { return active_.load(); }
    // How long the session has held its current connection.
    unsigned heldMs() const;
    // Whether a track plays or was paused after playing.
    bool hasPlayed() const;
    bool IsStop() const { return disconnectRequest_.load(); }
    bool matchesCookie(const char* cookie);
    const char* getStreamName() const;
    ClientThread* getClientThread(const char* trackId) const;
    void ResetTimeoutTimer();
    // Asks the session thread to disconnect; it acts within one poll.
    void stop_nowait();
    void StopAllStream();
    // Rebuilds the multicast sockets on the current group and ports.
    int ReConfigMulticast();
    // Ends the thread and the senders (server destruction).
    void shutdown();

protected:
    int Execute(void* arg) override;
    void Wake() override;

private:
    struct Reply;

    // What a read or a request leaves the session thread to do.
    enum class Step {
        kContinue,    // keep serving the connection
        kDisconnect,  // close it
        kHandedOver,  // a stream session owns the connection now: wait idle
        kNotFound,    // SETUP on the control session named no stream: 404 sent, close
        kUnavailable, // no stream session free: 503 sent, close
    };

    // Reads (readSocket 1) or takes the buffered text (0) and handles every
    // complete request.
    Step incomingDataRead(unsigned readSocket);
    Step readConnection();
    Step processBuffer();
    Step handleRequest(const char* text, size_t length);
    void consume(size_t n);
    bool authenticationOK(const char* text, size_t length, const char* method, const rtsp::RTSPRequest& req,
                          Reply& reply);
    Step handleDescribe(const char* text, size_t length, const rtsp::RTSPRequest& req, Reply& reply);
    Step handleSetupOnControl(const char* text, size_t length, const rtsp::RTSPRequest& req, Reply& reply);
    Step handleSetup(const char* text, size_t length, const rtsp::RTSPRequest& req, Reply& reply);
    Step handleCmdWithinSession(const char* text, size_t length, const rtsp::RTSPRequest& req, Reply& reply);
    Step handlePlay(const rtsp::RTSPRequest& req, Reply& reply);
    // Stops a track's sender and RTCP thread and closes its UDP sockets.
    void releaseTrack(int track);
    bool openUdpPair(int* rtp, int* rtcp, uint16_t* rtpPort);
    bool sendOn(tag_SocketStruct& record, const char* data, size_t length);
    bool sendReply(const Reply& reply);
    tag_SocketStruct& replyRecord() { return records_[tunnel_ ? 1 : 0]; }
    void sendPing();
    void DisconnectConnection();
    void closeRecord(int n);
    void openMulticastTrack(int track);
    void setPendingData(const char* data, int len);
    // Takes a POST connection handed in by assignHTTPCommandConnection.
    void adoptNextPost();
    // Waits for the POST (or plain) connection, the tunnel's GET connection
    // or the thread's signal. 1 with the readiness set, 0 time-out, -1 error.
    int waitReadable3(int post, int get, int timeoutMs, bool* postReady, bool* getReady);
    // Time until the idle time-out, the first-request limit or the next ping
    // falls due; the thread sleeps that long unless a request or its signal
    // comes first.
    int msUntilNextCheck(const SessionTimeouts& limits, unsigned now) const;

    RTSPServer* const server_;
    ServerMediaSession* stream_ = nullptr;
    bool control_ = true;
    bool multicastSender_ = false;
    std::atomic<bool> exit_{false};

    std::atomic<bool> active_{false};
    std::atomic<bool> disconnectRequest_{false};
    unsigned sessionNumber_ = 0;
    unsigned nextChannel_ = 0;
    unsigned tunnel_ = 0;
    bool authPassed_ = false;
    Authenticator authenticator_; // realm and nonce issued on this connection
    std::mutex cookieLock_;
    char cookie_[kCookieSize] = {};

    // Request bytes received and not yet handled (decoded for a tunnel).
    char request_[rtsp::kRequestBufferSize];
    size_t requestLength_ = 0;
    size_t discardLeft_ = 0; // bytes of an interleaved frame or a body still to drop
    bool pendingRequest_ = false;
    Base64StreamDecoder decoder_;
    // Tunnel bytes read before this session took the connection.
    char pending_[rtsp::kRequestBufferSize];
    size_t pendingLength_ = 0;
    bool pendingData_ = false;
    // A tunnel viewer's next POST connection and its first bytes, handed in
    // by the web server thread; only the session thread touches record 0.
    std::mutex handOffLock_;
    int nextPost_ = -1;
    sockaddr_in nextPostPeer_{};
    char nextPending_[rtsp::kRequestBufferSize];
    size_t nextPendingLength_ = 0;
    WakeSignal signal_; // ends the session thread's poll early

    BinarySignal wake_;
    tag_SocketStruct records_[kRecords];
    std::unique_ptr<ClientThread> senders_[kTracks];
    std::unique_ptr<RTCPSession> rtcp_[kTracks];
    std::atomic<unsigned> lastActivity_{0};
    unsigned connectedAt_ = 0;
    std::atomic<bool> requestSeen_{false}; // a whole request came since the connection
    unsigned lastPing_ = 0;
    uint16_t pingCounter_ = 0;
};
