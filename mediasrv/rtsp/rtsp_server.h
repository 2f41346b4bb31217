#pragma once
// mediasrv's RTSP/1.0 server: one listening thread that hands each TCP
// connection to one of 31 pre-started sessions in four pools (10 control,
// 10 unicast, 10 multicast viewers, 1 multicast sender), takes RTSP-over-
// HTTP pairs from the web server, answers the codec-type hand-shake on
// additional/streamstatus and follows changes of its port and of the
// multicast settings while running.

#include "accept_guard.h"
#include "media_channel.h"
#include "port.h"
#include "rtsp_client_session.h"
#include "thread.h"
#include "user_database.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class ClientThread;
class ServerMediaSession;

// The session time-out and the keep-alive pings before it.
struct SessionTimeouts {
    unsigned timeoutMs = 60000;
    unsigned firstRequestMs = 5000; // a new connection's first request must be complete by then
    unsigned pingAfterMs = 30000;   // silence before the first ping
    unsigned pingEveryMs = 5000;    // between pings
    unsigned setupWithinMs = 30000; // a control session must hand a SETUP over by then
};

class RTSPServer : public Thread {
public:
    static constexpr int kControlSessions = 10;
    static constexpr int kUnicastSessions = 10;
    static constexpr int kMulticastViewers = 10;
    static constexpr int kListenBacklog = 20;
    static constexpr unsigned kListenSendBuffer = 51200;
    static constexpr unsigned kTunnelSendBuffer = 1048576;
    static constexpr size_t kStreamNameSize = 104;
    static constexpr char kCodecMpeg4[] = "1,[1,1,(1,1)]";
    // How long a new connection waits for a control session made to give way.
    static constexpr int kGiveWayMs = 2000;

    // Null when the listening socket cannot be opened. db may be null (no
    // authentication); the server does not own it.
    static RTSPServer* createNew(Port port, UserAuthenticationDatabase* db);
    // A non-blocking listening socket on port (0: the system's choice,
    // written back into port). -1 on failure.
    static int setUpOurSocket(Port& port);
    ~RTSPServer() override;

    int addChannelSession(MediaChannel* channel);
    // Time-out of a silent session (default 60 s); pings start at half of it
    // and repeat every twelfth. Set before Initial.
    void setSessionTimeout(unsigned ms);
    // How long a control session may hold a connection that sets up no stream.
    // Set before Initial.
    void setSetupTimeout(unsigned ms) { timeouts_.setupWithinMs = ms; }
    const SessionTimeouts& timeouts() const { return timeouts_; }
    // Creates and starts the pools and the server thread. 1, or -1.
    int Initial();

    ServerMediaSession* getMediaSession(const char* name);
    ServerMediaSession* unicastStream() { return getMediaSession(unicastName_); }
    ServerMediaSession* multicastStream() { return getMediaSession(multicastName_); }
    // Whether text begins with the current, non-empty rtsp/<key>.
    bool matchesAccessName(const char* text, const char* key) const;
    // Hands a SETUP from a control session to a stream session: 200, 404 or 503.
    int ContinueSETUP(const SetupHandOver& handOver, const char* streamName);
    // The web server's tunnel pair (POST carries requests, GET replies and media).
    // getSock is -1 for a later POST of a tunnel: it joins the session serving cookie.
    void addHTTPClient(int postSock, int getSock, const char* cookie, const char* data, int len);
    ClientThread* getMulticast(const char* trackId);
    void WillStopMulticastStream();
    void DisconnectAllConnection();
    // Stops the server thread, every connection and the capture.
    void stop();
    void CheckSettingChanged();
    void acceptConnection(unsigned acceptFlag);

    UserAuthenticationDatabase* userDatabase() const { return db_; }
    uint16_t getServerPort() const { return port_.load(); }
    int getServerSock() const { return listenSock_.load(); }
    void setServerSocket(int sock, Port port);

protected:
    int Execute(void* arg) override;

private:
    RTSPServer(int sock, Port port, UserAuthenticationDatabase* db);
    bool createPool(std::vector<std::unique_ptr<RTSPClientSession>>& pool, int count, const char* streamName,
                    unsigned withSenders, unsigned control);
    RTSPClientSession* idleSession(std::vector<std::unique_ptr<RTSPClientSession>>& pool);
    // An idle session of pool for a new connection (lock holds the pool lock).
    // When all are busy, the one that has held its connection longest without
    // playing gives way.
    RTSPClientSession* freeSession(std::vector<std::unique_ptr<RTSPClientSession>>& pool,
                                   std::unique_lock<std::mutex>& lock);
    // Disconnects control sessions that have not set up a stream in time.
    void dropControlSessionsWithoutSetup();
    void closeListener();

    std::atomic<int> listenSock_;
    std::atomic<uint16_t> port_; // host order
    int counter_ = 0;
    AcceptGuard acceptGuard_{"RTSP server"};
    std::vector<MediaChannel*> channels_;
    UserAuthenticationDatabase* db_;
    std::vector<std::unique_ptr<RTSPClientSession>> control_;
    std::vector<std::unique_ptr<RTSPClientSession>> unicast_;
    std::vector<std::unique_ptr<RTSPClientSession>> multicastViewers_;
    std::unique_ptr<RTSPClientSession> multicastSender_;
    std::mutex poolLock_;
    SessionTimeouts timeouts_;
    char unicastName_[kStreamNameSize] = {};
    char multicastName_[kStreamNameSize] = {};
    bool stopped_ = false;

    // Settings watch.
    bool watching_ = false;
    unsigned multicastGroup_ = 0;
    uint16_t multicastVideoPort_ = 0;
    uint16_t multicastAudioPort_ = 0;
};
