#include "rtsp_client_session.h"

#include "media_session.h"
#include "net_address.h"
#include "net_socket.h"
#include "net_wait.h"
#include "rtcp_session.h"
#include "rtp_sender.h"
#include "rtsp_replies.h"
#include "rtsp_server.h"
#include "store_view.h"
#include "tick_clock.h"
#include "user_database.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kUdpPortTries = 16;
constexpr unsigned kRtpSendBuffer = 131072;
constexpr char kMpeg4TrackId[] = "track0";

unsigned ticksFor(unsigned ms) { return unsigned(uint64_t(ms) * GetTicksPerSec() / 1000); }

bool containsViewerWord(const char* userAgent)
{
    return std::strstr(userAgent, "Nuvra") || std::strstr(userAgent, "Peekpane");
}

// A UDP socket without SO_REUSEADDR on port (0: the system's choice).
int openUnicastUdp(uint16_t port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

uint16_t localPort(int s)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return 0;
    return ntohs(a.sin_port);
}

} // namespace

struct RTSPClientSession::Reply {
    char text[rtsp::kReplyBufferSize];
    size_t length = 0;
    char date[64];
    Reply()
    {
        rtsp::dateHeader(date, sizeof date);
        text[0] = '\0';
    }
};

RTSPClientSession::RTSPClientSession(RTSPServer* server) : server_(server) {}

RTSPClientSession::~RTSPClientSession() { shutdown(); }

void RTSPClientSession::stop_nowait()
{
    disconnectRequest_.store(true);
    signal_.give();
}

int RTSPClientSession::Initial(const char* streamName, unsigned withSenders, unsigned control)
{
    active_ = false;
    control_ = control != 0;
    wake_.tryTake();
    if (control_)
        return 1;
    stream_ = server_->getMediaSession(streamName);
    if (!stream_)
        return -1;
    multicastSender_ = stream_->isMulticast() && withSenders;
    for (int t = 0; t < kTracks; ++t) {
        char trackId[16];
        std::snprintf(trackId, sizeof trackId, "track%d", t);
        ServerMediaSubsession* track = stream_->getSubsession(trackId);
        if (!track)
            return -1;
        senders_[t].reset(track->createRTPClientThread(withSenders));
        senders_[t]->RegRTSPClientSession(this);
        if (withSenders) {
            rtcp_[t].reset(new RTCPSession(this));
            rtcp_[t]->Start(nullptr);
            senders_[t]->RegRTCPSession(rtcp_[t].get());
        }
        if (multicastSender_)
            openMulticastTrack(t);
    }
    return 1;
}

void RTSPClientSession::openMulticastTrack(int t)
{
    ServerMediaSubsession* track = senders_[t]->track();
    uint16_t port = track->getRTPPortNum();
    unsigned group = track->getIPAddress();
    tag_SocketStruct& rtp = records_[1 + 2 * t];
    tag_SocketStruct& rtcp = records_[2 + 2 * t];
    for (int k = 0; k < 2; ++k) {
        tag_SocketStruct& r = k == 0 ? rtp : rtcp;
        uint16_t p = uint16_t(port + k);
        // SO_REUSEADDR (setupDatagramSocket) lets players on this host bind the group port too.
        int s = setupDatagramSocket(Port(p), 1);
        if (s >= 0)
            socketJoinGroup(s, group);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = group;
        to.sin_port = htons(p);
        r.assign(s, to);
    }
    senders_[t]->Initial(kModeUdp, &rtp, rtp::kNotInterleaved, t == 0 ? 0 : 1);
    if (rtcp_[t]) {
        rtcp_[t]->Initial(kModeUdp, &rtcp, nullptr);
        rtcp_[t]->addRTCPClient_UDP(senders_[t]->getSSRC());
    }
}

int RTSPClientSession::ReConfigMulticast()
{
    if (!multicastSender_)
        return -1;
    for (int t = 0; t < kTracks; ++t) {
        if (!senders_[t])
            return -1;
        std::printf("[RTSPClientSession::ReConfigMulticast]%s\n", senders_[t]->getTrackID());
        senders_[t]->setClientState(ClientThread::kTornDown);
        senders_[t]->waitIdle();
        if (rtcp_[t])
            rtcp_[t]->Stop();
        unsigned oldGroup = records_[1 + 2 * t].peer.sin_addr.s_addr;
        for (int r = 1 + 2 * t; r <= 2 + 2 * t; ++r) {
            int s = records_[r].sock.load();
            if (s >= 0) {
                socketLeaveGroup(s, oldGroup);
                close(s);
            }
            records_[r].clear();
        }
        openMulticastTrack(t);
    }
    return 1;
}

void RTSPClientSession::Reset()
{
    sessionNumber_ = 0;
    nextChannel_ = 0;
    pingCounter_ = 0;
    disconnectRequest_ = false;
    tunnel_ = 0;
    authPassed_ = false;
    if (control_)
        stream_ = nullptr;
    // A fresh nonce for every connection: a nonce seen on one connection
    // never authorises another.
    authenticator_.reset();
    {
        std::lock_guard<std::mutex> lock(cookieLock_);
        cookie_[0] = '\0';
    }
    requestLength_ = 0;
    discardLeft_ = 0;
    pendingRequest_ = false;
    decoder_.reset();
    pendingData_ = false;
    pendingLength_ = 0;
    {
        std::lock_guard<std::mutex> lock(handOffLock_);
        if (nextPost_ >= 0)
            close(nextPost_);
        nextPost_ = -1;
        nextPendingLength_ = 0;
    }
    signal_.drain();
    if (!multicastSender_)
        for (auto& r : records_)
            r.clear();
}

void RTSPClientSession::setRTSPSocket(int sock, const sockaddr_in& peer, unsigned sessionNumber)
{
    Reset();
    records_[0].assign(sock, peer);
    sessionNumber_ = sessionNumber;
}

void RTSPClientSession::setRTSPSocket(const SetupHandOver& h)
{
    Reset();
    records_[0].assign(h.requestConn->sock.load(), h.requestConn->peer);
    records_[1].assign(h.replyConn->sock.load(), h.replyConn->peer);
    tunnel_ = h.tunnel;
    sessionNumber_ = h.sessionNumber;
    requestLength_ = std::min(h.requestLength, sizeof request_);
    std::memcpy(request_, h.request, requestLength_);
    pendingRequest_ = true;
    decoder_ = h.decoder;
    if (h.tunnel && h.cookie) {
        std::lock_guard<std::mutex> lock(cookieLock_);
        std::snprintf(cookie_, sizeof cookie_, "%s", h.cookie);
    }
}

int RTSPClientSession::waitReadable3(int post, int get, int timeoutMs, bool* postReady, bool* getReady)
{
    *postReady = *getReady = false;
    pollfd fds[3] = {{post, POLLIN, 0}, {get, POLLIN, 0}, {signal_.fd(), POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int rc = poll(fds, 3, left.count() > 0 ? int(left.count()) : 0);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return rc;
        break;
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0 && (p.revents & POLLNVAL))
            return -1;
    if (fds[2].revents & POLLIN)
        signal_.drain();
    *postReady = post >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
    *getReady = get >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR));
    return 1;
}

void RTSPClientSession::setPendingData(const char* data, int len)
{
    // Never more than the request buffer: the rest of an over-long body is cut.
    size_t n = len > 0 ? std::min(size_t(len), sizeof pending_) : 0;
    if (n)
        std::memcpy(pending_, data, n);
    pendingLength_ = n;
    pendingData_ = n > 0;
}

bool RTSPClientSession::createHTTPConnection(int postSock, int getSock, const char* cookie, const char* data, int len)
{
    sockaddr_in postPeer{}, getPeer{};
    socklen_t n1 = sizeof postPeer, n2 = sizeof getPeer;
    if (getpeername(postSock, reinterpret_cast<sockaddr*>(&postPeer), &n1) != 0 ||
        getpeername(getSock, reinterpret_cast<sockaddr*>(&getPeer), &n2) != 0)
        return false;
    Reset();
    records_[0].assign(postSock, postPeer);
    records_[1].assign(getSock, getPeer);
    tunnel_ = 1;
    {
        std::lock_guard<std::mutex> lock(cookieLock_);
        std::snprintf(cookie_, sizeof cookie_, "%s", cookie ? cookie : "");
    }
    setPendingData(data, len);
    return true;
}

void RTSPClientSession::assignHTTPCommandConnection(int postSock, const char* data, int len)
{
    sockaddr_in peer{};
    socklen_t n = sizeof peer;
    if (getpeername(postSock, reinterpret_cast<sockaddr*>(&peer), &n) != 0) {
        close(postSock);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(handOffLock_);
        if (nextPost_ >= 0)
            close(nextPost_); // superseded before the session took it
        nextPost_ = postSock;
        nextPostPeer_ = peer;
        // Never more than the request buffer: the rest of an over-long body is cut.
        nextPendingLength_ = len > 0 ? std::min(size_t(len), sizeof nextPending_) : 0;
        if (nextPendingLength_)
            std::memcpy(nextPending_, data, nextPendingLength_);
    }
    signal_.give();
    wake_.give();
}

void RTSPClientSession::adoptNextPost()
{
    std::lock_guard<std::mutex> lock(handOffLock_);
    if (nextPost_ < 0)
        return;
    closeRecord(0);
    records_[0].assign(nextPost_, nextPostPeer_);
    nextPost_ = -1;
    decoder_.reset();
    std::memcpy(pending_, nextPending_, nextPendingLength_);
    pendingLength_ = nextPendingLength_;
    pendingData_ = nextPendingLength_ > 0;
    nextPendingLength_ = 0;
}

void RTSPClientSession::StratProcessConnection()
{
    active_ = true;
    ResetTimeoutTimer();
    lastPing_ = connectedAt_ = GetTicksSinceBoot();
    requestSeen_ = false;
    wake_.give();
}

bool RTSPClientSession::matchesCookie(const char* cookie)
{
    if (!cookie || !cookie[0] || !active_ || !tunnel_)
        return false;
    std::lock_guard<std::mutex> lock(cookieLock_);
    return std::strcmp(cookie_, cookie) == 0;
}

const char* RTSPClientSession::getStreamName() const { return stream_ ? stream_->getStreamName() : ""; }

ClientThread* RTSPClientSession::getClientThread(const char* trackId) const
{
    for (const auto& s : senders_)
        if (s && trackId && std::strcmp(s->getTrackID(), trackId) == 0)
            return s.get();
    return nullptr;
}

unsigned RTSPClientSession::heldMs() const
{
    return unsigned(uint64_t(GetTicksSinceBoot() - connectedAt_) * 1000 / std::max(1u, GetTicksPerSec()));
}

bool RTSPClientSession::hasPlayed() const
{
    for (const auto& s : senders_) {
        int state = s ? s->getClientState() : ClientThread::kTornDown;
        if (state == ClientThread::kPlaying || state == ClientThread::kPaused)
            return true;
    }
    return false;
}

void RTSPClientSession::ResetTimeoutTimer() { lastActivity_.store(GetTicksSinceBoot()); }

void RTSPClientSession::StopAllStream()
{
    for (int t = 0; t < kTracks; ++t) {
        if (!senders_[t] || senders_[t]->getClientState() == ClientThread::kTornDown)
            continue;
        senders_[t]->setClientState(ClientThread::kTornDown);
        if (rtcp_[t])
            rtcp_[t]->Stop();
    }
}

void RTSPClientSession::closeRecord(int n)
{
    std::lock_guard<std::mutex> lock(records_[n].readLock);
    int s = records_[n].sock.load();
    if (s >= 0)
        close(s);
    records_[n].clear();
}

void RTSPClientSession::DisconnectConnection()
{
    if (!control_) {
        for (int t = 0; t < kTracks; ++t) {
            if (!senders_[t])
                continue;
            senders_[t]->setClientState(ClientThread::kTornDown);
            if (rtcp_[t])
                rtcp_[t]->Stop();
        }
        for (auto& s : senders_)
            if (s)
                s->waitIdle();
    }
    if (!multicastSender_)
        for (int n = 0; n < kRecords; ++n)
            closeRecord(n);
    active_ = false;
    if (stream_ && stream_->isMulticast() && !control_ && !multicastSender_)
        server_->WillStopMulticastStream();
}

void RTSPClientSession::shutdown()
{
    exit_ = true;
    Stop();
    if (active_)
        DisconnectConnection();
    // Senders refer to their RTCP threads: they go first.
    for (auto& s : senders_)
        s.reset();
    for (auto& r : rtcp_)
        r.reset();
    if (multicastSender_)
        for (int n = 1; n < kRecords; ++n)
            closeRecord(n);
}

void RTSPClientSession::Wake()
{
    exit_ = true;
    wake_.give();
    signal_.give();
}

int RTSPClientSession::msUntilNextCheck(const SessionTimeouts& limits, unsigned now) const
{
    // Tick differences are taken modulo 2^32, like the checks themselves.
    auto ticksUntil = [now](unsigned since, unsigned limit) { return int64_t(int32_t(since + limit + 1 - now)); };
    const unsigned activity = lastActivity_.load();
    int64_t ticks = ticksUntil(activity, ticksFor(limits.timeoutMs));
    if (!requestSeen_)
        ticks = std::min(ticks, ticksUntil(connectedAt_, ticksFor(limits.firstRequestMs)));
    if (!control_)
        ticks = std::min(ticks,
                         std::max(ticksUntil(activity, ticksFor(limits.pingAfterMs)),
                                  ticksUntil(lastPing_, ticksFor(limits.pingEveryMs))));
    if (ticks <= 0)
        return 0;
    const int64_t perSecond = std::max(1u, GetTicksPerSec());
    return int(std::min<int64_t>((ticks * 1000 + perSecond - 1) / perSecond, INT32_MAX));
}

bool RTSPClientSession::sendOn(tag_SocketStruct& record, const char* data, size_t length)
{
    int sock = record.sock.load();
    if (sock < 0)
        return false;
    std::unique_lock<std::timed_mutex> lock(record.sendLock, std::chrono::milliseconds(kReplySendMs));
    if (!lock.owns_lock())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplySendMs);
    int rc = rtsp::sendAll(sock, reinterpret_cast<const uint8_t*>(data), length, 200,
                           [&] { return !exit_ && std::chrono::steady_clock::now() < deadline; });
    return rc == 1;
}

bool RTSPClientSession::sendReply(const Reply& reply) { return sendOn(replyRecord(), reply.text, reply.length); }

void RTSPClientSession::sendPing()
{
    char ping[128];
    size_t n = rtsp::pingRequest(ping, sizeof ping, pingCounter_++);
    sendOn(replyRecord(), ping, n);
}

int RTSPClientSession::Execute(void*)
{
    setpriority(PRIO_PROCESS, unsigned(syscall(SYS_gettid)), kSessionPriority);
    std::printf("RTSPClientSession::Execute   PID=%d------------\n", int(getpid()));
    while (!exit_) {
        wake_.take();
        if (exit_)
            break;
        if (!active_)
            continue;
        const SessionTimeouts& limits = server_->timeouts();
        unsigned now = GetTicksSinceBoot();
        unsigned idle = now - lastActivity_.load();
        if (idle > ticksFor(limits.timeoutMs)) {
            std::printf("[RTSPClientSession]Time out   Disconnect.....1   %d  Disconnect Time=%u\n",
                        int(sessionNumber_), idle);
            DisconnectConnection();
            continue;
        }
        // A connection that never completes a request holds a pooled session
        // for nothing.
        if (!requestSeen_ && now - connectedAt_ > ticksFor(limits.firstRequestMs)) {
            std::printf("[RTSPClientSession] %d: no request within %u ms, disconnected\n", int(sessionNumber_),
                        limits.firstRequestMs);
            DisconnectConnection();
            continue;
        }
        if (!control_ && idle > ticksFor(limits.pingAfterMs) && now - lastPing_ > ticksFor(limits.pingEveryMs)) {
            lastPing_ = now;
            sendPing();
        }
        Step result = Step::kContinue;
        if (tunnel_)
            adoptNextPost();
        if (pendingRequest_) {
            pendingRequest_ = false;
            result = incomingDataRead(0);
        }
        if (result == Step::kContinue && pendingData_)
            result = incomingDataRead(1);
        if (result == Step::kContinue && !disconnectRequest_) {
            bool postReady = false, getReady = false;
            int post = records_[0].sock.load();
            int get = tunnel_ ? records_[1].sock.load() : -1;
            int ready = waitReadable3(post, get, msUntilNextCheck(limits, now), &postReady, &getReady);
            if (ready < 0) {
                std::printf("%d---RTSPClientReadThread::Execute--select Error!!!!\n", int(sessionNumber_));
                result = Step::kDisconnect;
            } else if (getReady) {
                // The tunnel's GET connection carries nothing from the viewer: data is
                // dropped, a close ends the session.
                char scratch[256];
                ssize_t n = recv(get, scratch, sizeof scratch, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    result = Step::kDisconnect;
            }
            if (result == Step::kContinue && postReady)
                result = incomingDataRead(1);
        }
        if (result == Step::kHandedOver) {
            active_ = false; // handed over: wait idle
            continue;
        }
        if (result != Step::kContinue || disconnectRequest_) {
            DisconnectConnection();
            continue;
        }
        wake_.give();
    }
    return 0;
}

RTSPClientSession::Step RTSPClientSession::incomingDataRead(unsigned readSocket)
{
    if (readSocket) {
        Step read = readConnection();
        if (read != Step::kContinue)
            return read;
    }
    return processBuffer();
}

RTSPClientSession::Step RTSPClientSession::readConnection()
{
    const size_t room = sizeof request_ - requestLength_;
    if (room == 0)
        return Step::kContinue; // full without an empty line: processBuffer refuses it
    char raw[rtsp::kRequestBufferSize];
    size_t n = 0;
    if (pendingData_) {
        n = pendingLength_;
        std::memcpy(raw, pending_, n);
        pendingData_ = false;
        pendingLength_ = 0;
    } else {
        int sock = records_[0].sock.load();
        if (sock < 0)
            return Step::kContinue; // a tunnel waiting for its next POST
        // Base64 grows by 4/3: read no more than the decoded room can take.
        size_t want = tunnel_ ? std::min(sizeof raw, std::max<size_t>(room / 3 * 4, 4)) : room;
        ssize_t got = recv(sock, raw, want, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return Step::kContinue;
        if (got <= 0) {
            std::printf(tunnel_ ? "client disconnect----1  %d\n" : "client disconnect----2  %d\n", int(sessionNumber_));
            if (tunnel_ && records_[1].sock.load() >= 0) {
                // The viewer opens a new POST for its next request.
                close(sock);
                records_[0].sock.store(-1);
                return Step::kContinue;
            }
            return Step::kDisconnect;
        }
        n = size_t(got);
    }
    if (tunnel_) {
        requestLength_ += decoder_.decode(raw, n, reinterpret_cast<uint8_t*>(request_ + requestLength_), room);
    } else {
        size_t take = std::min(n, room);
        std::memcpy(request_ + requestLength_, raw, take);
        requestLength_ += take;
    }
    return Step::kContinue;
}

void RTSPClientSession::consume(size_t n)
{
    n = std::min(n, requestLength_);
    std::memmove(request_, request_ + n, requestLength_ - n);
    requestLength_ -= n;
}

RTSPClientSession::Step RTSPClientSession::processBuffer()
{
    while (requestLength_ > 0 && !disconnectRequest_) {
        if (discardLeft_ > 0) {
            size_t d = std::min(discardLeft_, requestLength_);
            consume(d);
            discardLeft_ -= d;
            continue;
        }
        if (request_[0] == '$') {
            // An interleaved packet from the viewer (RTCP): consumed whole, not interpreted.
            if (requestLength_ < 4)
                break;
            discardLeft_ = size_t(uint8_t(request_[2])) << 8 | uint8_t(request_[3]);
            consume(4);
            ResetTimeoutTimer();
            continue;
        }
        size_t block = rtsp::headerBlockLength(request_, requestLength_);
        if (block == 0) {
            if (requestLength_ < sizeof request_)
                break;
            // A full buffer without an empty line: refused, and the stream cannot be resynchronised.
            Reply reply;
            reply.length = rtsp::replyBadRequest(reply.text, sizeof reply.text, reply.date);
            sendReply(reply);
            return Step::kDisconnect;
        }
        size_t total = block + rtsp::contentLength(request_, block);
        Step result = handleRequest(request_, block);
        if (result != Step::kContinue)
            return result;
        size_t take = std::min(total, requestLength_);
        discardLeft_ = total - take;
        consume(take);
    }
    return Step::kContinue;
}

RTSPClientSession::Step RTSPClientSession::handleRequest(const char* text, size_t length)
{
    Reply reply;
    rtsp::RTSPRequest req;
    if (!rtsp::parseRequestString(text, length, req)) {
        reply.length = rtsp::replyBadRequest(reply.text, sizeof reply.text, reply.date);
        return sendReply(reply) ? Step::kContinue : Step::kDisconnect;
    }
    rtsp::toLowerText(req.urlPreSuffix);
    rtsp::toLowerText(req.urlSuffix);
    ResetTimeoutTimer();
    requestSeen_ = true;

    const char* cmd = req.cmdName;
    Step result = Step::kContinue;
    if (std::strcmp(cmd, "RTSP/1.0") == 0) {
        return Step::kContinue; // the viewer's answer to a ping
    } else if (std::strcmp(cmd, "OPTIONS") == 0) {
        reply.length = rtsp::replyOptions(reply.text, sizeof reply.text, req.cseq, reply.date);
    } else if (std::strcmp(cmd, "DESCRIBE") == 0) {
        result = handleDescribe(text, length, req, reply);
    } else if (std::strcmp(cmd, "SETUP") == 0) {
        result = control_ ? handleSetupOnControl(text, length, req, reply) : handleSetup(text, length, req, reply);
    } else if (std::strcmp(cmd, "TEARDOWN") == 0 || std::strcmp(cmd, "PLAY") == 0 || std::strcmp(cmd, "PAUSE") == 0 ||
               std::strcmp(cmd, "GET_PARAMETER") == 0) {
        result = handleCmdWithinSession(text, length, req, reply);
    } else {
        reply.length = rtsp::replyNotAllowed(reply.text, sizeof reply.text, req.cseq, reply.date);
    }
    if (result == Step::kHandedOver)
        return result;
    if (reply.length > 0 && !sendReply(reply))
        return Step::kDisconnect;
    return result;
}

bool RTSPClientSession::authenticationOK(const char* text, size_t length, const char* method,
                                         const rtsp::RTSPRequest& req, Reply& reply)
{
    UserAuthenticationDatabase* db = server_->userDatabase();
    if (!db || !db->loginRequired())
        return true;
    DigestOutcome outcome = checkDigestAuthorization(text, length, method, authenticator_, *db);
    if (outcome == DigestOutcome::Passed) {
        authPassed_ = true;
        return true;
    }
    char realm[100];
    db->realm(realm, sizeof realm);
    authenticator_.setRealmAndRandomNonce(realm);
    reply.length = rtsp::replyUnauthorized(reply.text, sizeof reply.text, req.cseq, reply.date, realm,
                                           authenticator_.nonce(), outcome == DigestOutcome::StaleNonce);
    return false;
}

RTSPClientSession::Step RTSPClientSession::handleDescribe(const char* text, size_t length, const rtsp::RTSPRequest& req,
                                                          Reply& reply)
{
    if (!authenticationOK(text, length, "DESCRIBE", req, reply))
        return Step::kContinue;
    const char* suffix = req.urlSuffix;
    ServerMediaSession* found = nullptr;
    if (control_) {
        found = server_->getMediaSession(suffix);
        if (!found && server_->matchesAccessName(suffix, "udpaccessname"))
            found = server_->unicastStream();
        if (!found && server_->matchesAccessName(suffix, "multicastaccessname"))
            found = server_->multicastStream();
    } else if (std::strcmp(stream_->getStreamName(), suffix) == 0 ||
               server_->matchesAccessName(suffix, "udpaccessname") ||
               server_->matchesAccessName(suffix, "multicastaccessname")) {
        found = stream_;
    }
    if (!found) {
        reply.length = rtsp::replyNotFound(reply.text, sizeof reply.text, req.cseq, reply.date);
        return Step::kContinue;
    }
    if (control_)
        stream_ = found;
    char sdp[ServerMediaSession::kSdpSize];
    found->generateSDP(sdp, sizeof sdp);
    char address[64], url[256];
    store_view::copyValue("network", "ipaddress", address, sizeof address, "0.0.0.0");
    rtsp::streamUrl(url, sizeof url, address, server_->getServerPort(), found->getStreamName());
    reply.length = rtsp::replyDescribe(reply.text, sizeof reply.text, req.cseq, reply.date, url, sdp);
    return Step::kContinue;
}

RTSPClientSession::Step RTSPClientSession::handleSetupOnControl(const char* text, size_t length,
                                                                const rtsp::RTSPRequest& req, Reply& reply)
{
    if (!authPassed_ && !authenticationOK(text, length, "SETUP", req, reply))
        return Step::kContinue;
    SetupHandOver h{&records_[0], &records_[1], tunnel_, sessionNumber_, text, requestLength_, cookie_, decoder_};
    int status = server_->ContinueSETUP(h, req.urlPreSuffix);
    if (status == 200) {
        // The stream session owns the connection now.
        records_[0].clear();
        records_[1].clear();
        requestLength_ = 0;
        return Step::kHandedOver;
    }
    if (status == 404) {
        reply.length = rtsp::replyNotFound(reply.text, sizeof reply.text, req.cseq, reply.date);
        return Step::kNotFound;
    }
    reply.length = rtsp::replyUnavailable(reply.text, sizeof reply.text, req.cseq, reply.date);
    return Step::kUnavailable;
}

bool RTSPClientSession::openUdpPair(int* rtp, int* rtcp, uint16_t* rtpPort)
{
    int spareOdd = -1;
    bool ok = false;
    for (int i = 0; i < kUdpPortTries && !ok; ++i) {
        int s = openUnicastUdp(0);
        if (s < 0)
            break;
        uint16_t port = localPort(s);
        if (port == 0 || port % 2 != 0 || port == 65534) {
            // Keep the latest odd port taken so the system does not offer it again.
            if (spareOdd >= 0)
                close(spareOdd);
            spareOdd = s;
            continue;
        }
        int partner = openUnicastUdp(uint16_t(port + 1));
        if (partner < 0) {
            close(s);
            continue;
        }
        *rtp = s;
        *rtcp = partner;
        *rtpPort = port;
        ok = true;
    }
    if (spareOdd >= 0)
        close(spareOdd);
    if (ok)
        increaseSendBufferTo(*rtp, kRtpSendBuffer);
    return ok;
}

void RTSPClientSession::releaseTrack(int t)
{
    ClientThread* s = senders_[t].get();
    s->setClientState(ClientThread::kTornDown);
    s->waitIdle();
    if (rtcp_[t])
        rtcp_[t]->Stop();
    if (!multicastSender_) {
        closeRecord(1 + 2 * t);
        closeRecord(2 + 2 * t);
    }
}

RTSPClientSession::Step RTSPClientSession::handleSetup(const char* text, size_t length, const rtsp::RTSPRequest& req,
                                                       Reply& reply)
{
    ClientThread* sender = getClientThread(req.urlSuffix);
    if (!sender) {
        reply.length = rtsp::replyNotFound(reply.text, sizeof reply.text, req.cseq, reply.date);
        return Step::kContinue;
    }
    const int t = sender == senders_[0].get() ? 0 : 1;
    const bool multicast = stream_->isMulticast();
    const unsigned skipPes =
        (std::strcmp(sender->getTrackID(), kMpeg4TrackId) == 0 && containsViewerWord(req.userAgent)) ? 0 : 1;
    rtsp::TransportSpec tr = rtsp::parseTransportHeader(text, length);
    bool refused = tr.profile == rtsp::TransportSpec::kRaw;
    if (tr.profile == rtsp::TransportSpec::kTcp)
        refused = refused || multicast || (tr.rtpChannel != 255 && (tr.rtpChannel > 254 || tr.rtcpChannel > 254));
    // A tunnel has no address to send UDP to: its records hold the POST and GET connections.
    if (tr.profile == rtsp::TransportSpec::kUdp && !multicast)
        refused = refused || tunnel_ || tr.clientRtpPort == 0;
    if (refused) {
        reply.length = rtsp::replyUnsupportedTransport(reply.text, sizeof reply.text, req.cseq, reply.date);
        return Step::kContinue;
    }

    if (sender->IsSetup())
        releaseTrack(t); // a repeated SETUP replaces the track's transport

    RTCPSession* rtcp = rtcp_[t].get();
    if (tr.profile == rtsp::TransportSpec::kTcp) {
        unsigned rtpChannel = tr.rtpChannel, rtcpChannel = tr.rtcpChannel;
        if (rtpChannel == 255) {
            rtpChannel = nextChannel_ & 0xFF;
            rtcpChannel = (nextChannel_ + 1) & 0xFF;
        }
        tag_SocketStruct& out = tunnel_ ? records_[1] : records_[0];
        if (rtcp) {
            rtcp->Initial(tunnel_ ? kModeHttp : kModeTcp, &records_[0], tunnel_ ? &records_[1] : nullptr);
            rtcp->addRTCPClient_TCP(rtpChannel, rtcpChannel, sender->getSSRC());
        }
        sender->Initial(kModeTcp, &out, uint8_t(rtpChannel), skipPes);
        reply.length = rtsp::replySetupTcp(reply.text, sizeof reply.text, req.cseq, reply.date, rtpChannel, rtcpChannel,
                                           sessionNumber_, server_->timeouts().timeoutMs / 1000);
    } else if (!multicast) {
        int rtpSock = -1, rtcpSock = -1;
        uint16_t serverPort = 0;
        if (!openUdpPair(&rtpSock, &rtcpSock, &serverPort)) {
            reply.length = rtsp::replyUnavailable(reply.text, sizeof reply.text, req.cseq, reply.date);
            return Step::kContinue;
        }
        sockaddr_in rtpPeer = records_[0].peer, rtcpPeer = records_[0].peer;
        rtpPeer.sin_port = htons(tr.clientRtpPort);
        rtcpPeer.sin_port = htons(tr.clientRtcpPort);
        records_[1 + 2 * t].assign(rtpSock, rtpPeer);
        records_[2 + 2 * t].assign(rtcpSock, rtcpPeer);
        sender->Initial(kModeUdp, &records_[1 + 2 * t], rtp::kNotInterleaved, skipPes);
        if (rtcp) {
            rtcp->Initial(kModeUdp, &records_[2 + 2 * t], nullptr);
            rtcp->addRTCPClient_UDP(sender->getSSRC());
        }
        reply.length = rtsp::replySetupUdp(reply.text, sizeof reply.text, req.cseq, reply.date, tr.clientRtpPort,
                                           tr.clientRtcpPort, serverPort, serverPort + 1u, sessionNumber_);
    } else {
        ServerMediaSubsession* track = sender->track();
        char group[64];
        store_view::copyValue("multicast", "ipaddress", group, sizeof group);
        reply.length =
            rtsp::replySetupMulticast(reply.text, sizeof reply.text, req.cseq, reply.date, group,
                                      track->getRTPPortNum(), track->getRTCPPortNum(), tr.ttl, sessionNumber_);
    }
    sender->SetSkipPES(skipPes);
    sender->DoSetup();
    nextChannel_ += 2;
    return Step::kContinue;
}

RTSPClientSession::Step RTSPClientSession::handleCmdWithinSession(const char* text, size_t length,
                                                                  const rtsp::RTSPRequest& req, Reply& reply)
{
    if (!stream_) {
        reply.length = rtsp::replyNotAllowed(reply.text, sizeof reply.text, req.cseq, reply.date);
        return Step::kContinue;
    }
    const char* name = stream_->getStreamName();
    const char* pre = req.urlPreSuffix;
    const char* suffix = req.urlSuffix;
    bool found = false;
    if (suffix[0] && rtsp::startsWith(pre, name) && name[0]) {
        ClientThread* s = getClientThread(suffix);
        found = s && s->IsSetup();
    } else {
        found = std::strcmp(name, suffix) == 0 || std::strcmp(name, pre) == 0 ||
            (name[0] && rtsp::startsWith(suffix, name)) || (name[0] && rtsp::startsWith(pre, name));
    }
    if (!found) {
        reply.length = rtsp::replyNotFound(reply.text, sizeof reply.text, req.cseq, reply.date);
        return Step::kContinue;
    }
    // A request naming another session must not act on this one.
    if (!control_ && !rtsp::sessionHeaderAllows(text, length, sessionNumber_)) {
        reply.length = rtsp::replySessionNotFound(reply.text, sizeof reply.text, req.cseq, reply.date);
        return Step::kContinue;
    }
    const char* cmd = req.cmdName;
    if (std::strcmp(cmd, "TEARDOWN") == 0) {
        if (stream_->isMulticast())
            server_->WillStopMulticastStream();
        disconnectRequest_ = true;
        reply.length = rtsp::replyTeardown(reply.text, sizeof reply.text, req.cseq, reply.date);
        return Step::kContinue;
    }
    if (std::strcmp(cmd, "GET_PARAMETER") == 0) {
        reply.length = rtsp::replySessionOk(reply.text, sizeof reply.text, req.cseq, reply.date, sessionNumber_);
        return Step::kContinue;
    }
    if (control_) {
        reply.length = rtsp::replyNotAllowed(reply.text, sizeof reply.text, req.cseq, reply.date);
        return Step::kContinue;
    }
    if (std::strcmp(cmd, "PAUSE") == 0) {
        for (auto& s : senders_)
            s->setClientState(ClientThread::kPaused);
        reply.length = rtsp::replySessionOk(reply.text, sizeof reply.text, req.cseq, reply.date, sessionNumber_);
        return Step::kContinue;
    }
    return handlePlay(req, reply);
}

RTSPClientSession::Step RTSPClientSession::handlePlay(const rtsp::RTSPRequest& req, Reply& reply)
{
    char address[64], url[256];
    store_view::copyValue("network", "ipaddress", address, sizeof address, "0.0.0.0");
    rtsp::streamUrl(url, sizeof url, address, server_->getServerPort(), stream_->getStreamName());

    const bool multicast = stream_->isMulticast();
    ClientThread* source[kTracks] = {};
    char rtpInfo[768] = "";
    size_t n = 0;
    for (int t = 0; t < kTracks; ++t) {
        ClientThread* own = senders_[t].get();
        if (!own || !own->IsSetup())
            continue;
        source[t] = multicast ? server_->getMulticast(own->getTrackID()) : own;
        uint32_t timestamp = 0;
        if (!source[t] || !source[t]->getCurrentTimestamp(&timestamp, kFirstFrameWaitMs))
            continue;
        int w = std::snprintf(rtpInfo + n, sizeof rtpInfo - n, "%s%surl=%s/%s;seq=%d;rtptime=%u",
                              n == 0 ? "RTP-Info: " : "", n == 0 ? "" : ",", url, own->getTrackID(),
                              int(source[t]->getSeqNum()), timestamp);
        if (w > 0 && size_t(w) < sizeof rtpInfo - n)
            n += size_t(w);
    }
    if (n > 0 && n + 2 < sizeof rtpInfo)
        std::strcat(rtpInfo, "\r\n");
    reply.length = rtsp::replyPlay(reply.text, sizeof reply.text, req.cseq, reply.date, sessionNumber_, rtpInfo);
    // The reply goes out before the first media packet on a shared connection.
    bool sent = sendReply(reply);
    reply.length = 0;
    if (!sent)
        return Step::kDisconnect;
    for (int t = 0; t < kTracks; ++t) {
        ClientThread* own = senders_[t].get();
        if (!own || !own->IsSetup())
            continue;
        own->setClientState(ClientThread::kPlaying);
        if (multicast && source[t])
            source[t]->setClientState(ClientThread::kPlaying);
    }
    return Step::kContinue;
}
