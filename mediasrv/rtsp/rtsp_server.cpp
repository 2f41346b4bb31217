/*
 * Runs the RTSP listening thread and hands its connections to sessions created in advance. Initial
 * fills the pools and makes one multicast sender; Execute then loops, following changed settings
 * and codec type before it accepts. A new connection starts in a control session, and
 * ContinueSETUP moves it to the unicast or multicast pool by stream name, while addHTTPClient
 * attaches tunnelled connections by cookie. Picking a session and giving it a connection happen
 * under poolLock_, which freeSession may release for a while. stop must come before the sessions
 * are destroyed, as the destructor arranges.
 */
#include "rtsp_server.h"

#include "media_session.h"
#include "net_socket.h"
#include "net_wait.h"
#include "rtp_sender.h"
#include "store_view.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// This is the time limit of one wait in Execute, so without connections the settings and the stop
// request are still looked at about once a second.
constexpr int kAcceptWaitMs = 1000;
constexpr unsigned kHandshakePollUs = 10000;
constexpr unsigned kGiveWayPollUs = 5000;
constexpr size_t kCodecTypeSize = 104;

bool isMpeg4(const char* codecType) { return std::strcmp(codecType, RTSPServer::kCodecMpeg4) == 0; }

void lowerCopy(char* out, size_t size, const char* section, const char* key, const char* fallback)
{
    store_view::copyValue(section, key, out, size, fallback);
    rtsp::toLowerText(out);
}

uint16_t multicastPort(const char* key)
{
    // A missing or out-of-range setting becomes 0, as the cast alone would turn 65537 into port 1.
    long v = store_view::numberValue("multicast", key, 0);
    return v > 0 && v < 65536 ? uint16_t(v) : 0;
}

unsigned multicastGroup()
{
    char text[64];
    store_view::copyValue("multicast", "ipaddress", text, sizeof text);
    in_addr a{};
    // The address stays in network byte order, which is enough for the comparison in
    // CheckSettingChanged. Text that is not an IPv4 address gives 0.
    return inet_pton(AF_INET, text, &a) == 1 ? a.s_addr : 0;
}

} // namespace

RTSPServer::RTSPServer(int sock, Port port, UserAuthenticationDatabase* db)
    : listenSock_(sock),
      port_(port.hostOrder()),
      db_(db)
{
    std::printf("Start Listen Thread!!\n");
}

// On success the caller owns the returned socket; on failure nothing stays open. A port of 0 is
// replaced by the one the system chose.
int RTSPServer::setUpOurSocket(Port& port)
{
    int sock = setupStreamSocket(port, 1);
    if (sock < 0)
        return -1;
    increaseSendBufferTo(sock, kListenSendBuffer);
    if (listen(sock, kListenBacklog) < 0) {
        std::printf("listen() fault: %s\n", std::strerror(errno));
        close(sock);
        return -1;
    }
    if (port.hostOrder() == 0 && !getSourcePort(sock, port)) {
        close(sock);
        return -1;
    }
    return sock;
}

RTSPServer* RTSPServer::createNew(Port port, UserAuthenticationDatabase* db)
{
    int sock = setUpOurSocket(port);
    if (sock < 0)
        return nullptr;
    // Writing to a connection the peer has closed would otherwise end the process by default; now
    // the write fails with an error instead. The setting applies to the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    return new RTSPServer(sock, port, db);
}

RTSPServer::~RTSPServer()
{
    stop();
    // Sessions end before the streams and channels they use.
    for (auto* pool : {&control_, &unicast_, &multicastViewers_})
        for (auto& s : *pool)
            s->shutdown();
    if (multicastSender_)
        multicastSender_->shutdown();
    // The shutdown calls above cover all pools and the sender before the first object is freed.
    control_.clear();
    unicast_.clear();
    multicastViewers_.clear();
    multicastSender_.reset();
    closeListener();
}

void RTSPServer::closeListener()
{
    // The exchange hands the descriptor to one caller alone, so repeated calls do not close it
    // twice.
    int sock = listenSock_.exchange(-1);
    if (sock >= 0)
        close(sock);
}

int RTSPServer::addChannelSession(MediaChannel* channel)
{
    channels_.push_back(channel);
    return 1;
}

void RTSPServer::setSessionTimeout(unsigned ms)
{
    // The ping times follow from the time-out: 60000 ms gives a first ping after 30000 ms and
    // further ones every 5000 ms.
    timeouts_.timeoutMs = ms;
    timeouts_.pingAfterMs = ms / 2;
    timeouts_.pingEveryMs = ms / 12;
}

bool RTSPServer::createPool(std::vector<std::unique_ptr<RTSPClientSession>>& pool, int count, const char* streamName,
                            unsigned withSenders, unsigned control)
{
    for (int n = 0; n < count; ++n) {
        auto* session = new RTSPClientSession(this);
        // The pool owns the session before Initial can fail, so a failed one is still freed with
        // the pool.
        pool.emplace_back(session);
        if (session->Initial(streamName, withSenders, control) != 1)
            return false;
        session->Start(nullptr);
    }
    return true;
}

int RTSPServer::Initial()
{
    std::printf("RTSPServer::Initial---\n");
    lowerCopy(unicastName_, sizeof unicastName_, "rtsp", "udpaccessname", "udpstream");
    lowerCopy(multicastName_, sizeof multicastName_, "rtsp", "multicastaccessname", "multicaststream");
    // The sender is built through a one-element pool to share the set-up steps, then moved out, so
    // freeSession never offers it to a viewer.
    std::vector<std::unique_ptr<RTSPClientSession>> sender;
    if (!createPool(control_, kControlSessions, nullptr, 0, 1) ||
        !createPool(unicast_, kUnicastSessions, unicastName_, 1, 0) ||
        !createPool(multicastViewers_, kMulticastViewers, multicastName_, 0, 0) ||
        !createPool(sender, 1, multicastName_, 1, 0))
        return -1;
    multicastSender_ = std::move(sender.front());
    // Start comes last, when the pools and the sender are in place for Execute.
    Start(nullptr);
    return 1;
}

ServerMediaSession* RTSPServer::getMediaSession(const char* name)
{
    // Channels are asked in the order they were added, and the first one that knows the name wins.
    for (MediaChannel* c : channels_)
        if (ServerMediaSession* s = c->getMediaSession(name))
            return s;
    return nullptr;
}

bool RTSPServer::matchesAccessName(const char* text, const char* key) const
{
    char value[kStreamNameSize];
    store_view::copyValue("rtsp", key, value, sizeof value);
    // An empty setting must be excluded, because every text starts with an empty prefix. The
    // setting is read at each call, whereas unicastName_ and multicastName_ keep their values from
    // Initial.
    return value[0] != '\0' && rtsp::startsWith(text, value);
}

RTSPClientSession* RTSPServer::idleSession(std::vector<std::unique_ptr<RTSPClientSession>>& pool)
{
    for (auto& s : pool)
        if (!s->IsActive())
            return s.get();
    return nullptr;
}

// The caller must hold the lock. It is held again on return, but may have been released meanwhile,
// so anything read from the pools earlier can be out of date. nullptr means no session became
// free.
RTSPClientSession* RTSPServer::freeSession(std::vector<std::unique_ptr<RTSPClientSession>>& pool,
                                           std::unique_lock<std::mutex>& lock)
{
    if (RTSPClientSession* idle = idleSession(pool))
        return idle;
    // The oldest has had the most time to start playing.
    RTSPClientSession* oldest = nullptr;
    unsigned oldestMs = 0;
    for (auto& s : pool) {
        unsigned held = s->heldMs();
        // Sessions that have played are never displaced. With held times of 800 and 3000 ms among
        // those that have not, the one at 3000 gives way.
        if (s->IsActive() && !s->hasPlayed() && (!oldest || held > oldestMs)) {
            oldest = s.get();
            oldestMs = held;
        }
    }
    if (!oldest)
        return nullptr;
    std::printf("RTSPServer: sessions full, one held %u ms without playing gives way\n", oldestMs);
    oldest->stop_nowait();
    // The session disconnects on its own thread, which may need the pool lock.
    lock.unlock();
    // The wait is bounded, so a session slow to disconnect costs the caller about kGiveWayMs at
    // most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGiveWayMs);
    while (oldest->IsActive() && std::chrono::steady_clock::now() < deadline)
        usleep(kGiveWayPollUs);
    lock.lock();
    // The pool is searched afresh: another thread may have taken the freed session while the lock
    // was open, or a different one may have become idle.
    return idleSession(pool);
}

void RTSPServer::dropControlSessionsWithoutSetup()
{
    std::lock_guard<std::mutex> lock(poolLock_);
    for (auto& s : control_) {
        // IsStop leaves out sessions already told to stop, which would otherwise be logged and
        // stopped again on each pass.
        if (s->IsActive() && !s->IsStop() && s->heldMs() > timeouts_.setupWithinMs) {
            std::printf("RTSPServer: no stream set up within %u ms, connection closed\n", timeouts_.setupWithinMs);
            s->stop_nowait();
        }
    }
}

// Returns an RTSP status: 200 when a session took the connection, 404 for a name of neither pool,
// 503 when the pool has no session to give.
int RTSPServer::ContinueSETUP(const SetupHandOver& handOver, const char* streamName)
{
    std::unique_lock<std::mutex> lock(poolLock_);
    std::vector<std::unique_ptr<RTSPClientSession>>* pool = nullptr;
    if (std::strcmp(streamName, unicastName_) == 0 || matchesAccessName(streamName, "udpaccessname"))
        pool = &unicast_;
    else if (std::strcmp(streamName, multicastName_) == 0 || matchesAccessName(streamName, "multicastaccessname"))
        pool = &multicastViewers_;
    else
        return 404;
    RTSPClientSession* session = freeSession(*pool, lock);
    if (!session)
        return 503;
    // The socket must be in place before processing starts. The lock covers both calls, so no
    // other thread using it can pick this session in between.
    session->setRTSPSocket(handOver);
    session->StratProcessConnection();
    return 200;
}

void RTSPServer::addHTTPClient(int postSock, int getSock, const char* cookie, const char* data, int len)
{
    increaseSendBufferTo(postSock, kTunnelSendBuffer);
    if (getSock >= 0)
        increaseSendBufferTo(getSock, kTunnelSendBuffer);
    std::unique_lock<std::mutex> lock(poolLock_);
    // A tunnel viewer's next POST goes to the session already serving its cookie.
    for (auto* pool : {&unicast_, &multicastViewers_, &control_}) {
        // The cookie search comes before any free session is considered, so that commands of one
        // tunnel stay with one session. control_ is searched last.
        for (auto& s : *pool) {
            if (s->matchesCookie(cookie)) {
                s->assignHTTPCommandConnection(postSock, data, len);
                return;
            }
        }
    }
    // A later POST (no GET of its own) whose session has ended has nothing to join.
    RTSPClientSession* session = getSock >= 0 ? freeSession(control_, lock) : nullptr;
    if (session && session->createHTTPConnection(postSock, getSock, cookie, data, len)) {
        session->StratProcessConnection();
        return;
    }
    // No session took the connection, so the sockets are still this function's to close.
    close(postSock);
    if (getSock >= 0)
        close(getSock);
}

ClientThread* RTSPServer::getMulticast(const char* trackId)
{
    // Before Initial has created the sender there is nothing to return but nullptr.
    return multicastSender_ ? multicastSender_->getClientThread(trackId) : nullptr;
}

void RTSPServer::WillStopMulticastStream()
{
    // The sender is shared by all multicast viewers, so it stops only when none is active. The
    // lock keeps ContinueSETUP from starting one between the check and the stop.
    std::lock_guard<std::mutex> lock(poolLock_);
    for (auto& s : multicastViewers_)
        if (s->IsActive())
            return;
    if (multicastSender_) {
        multicastSender_->StopAllStream();
        multicastSender_->stop_nowait();
    }
}

void RTSPServer::DisconnectAllConnection()
{
    for (auto& s : control_)
        s->stop_nowait();
    for (auto* pool : {&unicast_, &multicastViewers_}) {
        for (auto& s : *pool) {
            s->StopAllStream();
            s->stop_nowait();
        }
    }
    if (multicastSender_) {
        multicastSender_->StopAllStream();
        multicastSender_->stop_nowait();
    }
}

void RTSPServer::stop()
{
    // The destructor calls this again after an explicit stop; the flag makes the second call do
    // nothing.
    if (stopped_)
        return;
    stopped_ = true;
    Stop();
    DisconnectAllConnection();
    for (MediaChannel* c : channels_)
        c->stopCapture();
}

void RTSPServer::setServerSocket(int sock, Port port)
{
    listenSock_.store(sock);
    port_.store(port.hostOrder());
}

void RTSPServer::CheckSettingChanged()
{
    // The first pass records the current multicast settings as a baseline; otherwise the
    // comparison below could report a change at start-up.
    if (!watching_) {
        watching_ = true;
        multicastGroup_ = multicastGroup();
        multicastVideoPort_ = multicastPort("videoport");
        multicastAudioPort_ = multicastPort("audioport");
    }
    long wanted = store_view::numberValue("rtsp", "rtspport", 0);
    if (wanted > 0 && wanted < 65536 && uint16_t(wanted) != port_.load()) {
        Port port{uint16_t(wanted)};
        // The new socket is opened before the old one is closed. If that fails, the server goes on
        // listening on the old port, and as port_ is unchanged the next pass tries again.
        int sock = setUpOurSocket(port);
        if (sock >= 0) {
            DisconnectAllConnection();
            closeListener();
            setServerSocket(sock, port);
        }
    }
    unsigned group = multicastGroup();
    uint16_t video = multicastPort("videoport");
    uint16_t audio = multicastPort("audioport");
    if (group != multicastGroup_ || video != multicastVideoPort_ || audio != multicastAudioPort_) {
        // The new values are stored before acting on them, so one change triggers one
        // reconfiguration.
        multicastGroup_ = group;
        multicastVideoPort_ = video;
        multicastAudioPort_ = audio;
        std::printf("[RTSPServer::CheckSettingChanged] Multicast Settings Changed...\n");
        DisconnectAllConnection();
        if (multicastSender_)
            multicastSender_->ReConfigMulticast();
    }
}

void RTSPServer::acceptConnection(unsigned acceptFlag)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int sock = accept(listenSock_.load(), reinterpret_cast<sockaddr*>(&peer), &length);
    if (sock < 0) {
        // A connection that could not be accepted stays pending and would make the next wait
        // return at once; the pause keeps the loop from spinning.
        if (acceptGuard_.shortage(errno))
            usleep(AcceptGuard::kPauseMs * 1000);
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            std::printf("RTSPServer::acceptConnection--accept Error!!\n");
        return;
    }
    acceptGuard_.accepted();
    if (!acceptFlag) {
        std::printf("RTSPServer: streaming type is not MPEG-4, connection closed\n");
        // Refusing means accepting and closing: left in the backlog, the connection would keep the
        // listening socket readable.
        close(sock);
        return;
    }
    std::unique_lock<std::mutex> lock(poolLock_);
    RTSPClientSession* session = freeSession(control_, lock);
    if (!session) {
        close(sock);
        return;
    }
    session->setRTSPSocket(sock, peer, unsigned(counter_++));
    session->StratProcessConnection();
}

// accepting remembers which codec state the loop has acted on, so the switch work is done once per
// change. Leaving MPEG-4 disconnects everyone and sets the status to '2'; returning waits until
// the status reads '0', then sets '1'.
int RTSPServer::Execute(void*)
{
    char live[kCodecTypeSize];
    store_view::copyValue("video", "codectype", live, sizeof live, kCodecMpeg4);
    bool accepting = isMpeg4(live);
    char* streamStatus = store_view::liveValue("additional", "streamstatus");
    std::printf("RTSPServerSession0::Execute   PID=%d------------\n", int(getpid()));
    while (!StopRequested()) {
        CheckSettingChanged();
        dropControlSessionsWithoutSetup();

        store_view::copyValue("video", "codectype", live, sizeof live, kCodecMpeg4);
        if (accepting && !isMpeg4(live)) {
            DisconnectAllConnection();
            if (streamStatus)
                *streamStatus = '2';
            accepting = false;
        } else if (!accepting && isMpeg4(live)) {
            // Without a status value there is nothing to wait for, and accepting resumes at once.
            // While waiting, the loop still checks settings and stop requests every 10 ms or so.
            if (streamStatus && *streamStatus != '0') {
                usleep(kHandshakePollUs); // ctlhub has not reconfigured the encoder yet
                continue;
            }
            accepting = true;
            if (streamStatus)
                *streamStatus = '1';
        }

        int ready = rtsp::waitReadable(listenSock_.load(), kAcceptWaitMs);
        if (ready < 0) {
            std::printf("RTSPServer: wait on the listening socket failed: %s\n", std::strerror(errno));
            // A failed wait ends the thread; closing the listener lets new clients be refused
            // instead of queueing unanswered.
            closeListener();
            break;
        }
        if (ready > 0) {
            // Refuse only while the codec is still not MPEG-4: after a switch back
            // the connection waits in the backlog for the hand-shake.
            store_view::copyValue("video", "codectype", live, sizeof live, kCodecMpeg4);
            if (!accepting && isMpeg4(live))
                continue;
            // If the codec left MPEG-4 during the wait, accepting is still true and the connection
            // is taken; the next pass sees the change and disconnects it.
            acceptConnection(accepting ? 1 : 0);
        }
    }
    return 0;
}
