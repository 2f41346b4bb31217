// The session's life cycle: the stream and its senders, the connections taken
// and dropped, the state read by the server and the end of the thread.
#include "rtsp_client_session.h"

#include "media_session.h"
#include "rtcp_session.h"
#include "rtp_sender.h"
#include "rtsp_server.h"
#include "tick_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// Builds a session once and reuses it for one connection after another. Initial binds it to a
// stream and creates its senders; setRTSPSocket then resets the state and installs the sockets,
// and StratProcessConnection wakes the thread. DisconnectConnection stops the senders, closes the
// sockets and leaves the session idle with its senders kept for the next viewer. A control session
// has neither stream nor senders at first and may pass its connection on.
RTSPClientSession::RTSPClientSession(RTSPServer* server) : server_(server) {}

RTSPClientSession::~RTSPClientSession() { shutdown(); }

// Does not wait for the disconnect. The flag is set before the signal, so the thread finds it when
// its poll returns.
void RTSPClientSession::stop_nowait()
{
    disconnectRequest_.store(true);
    signal_.give();
}

// Returns 1 on success and -1 if the stream or one of its tracks is missing. A control session is
// finished early, as it picks its stream later.
int RTSPClientSession::Initial(const char* streamName, unsigned withSenders, unsigned control)
{
    active_ = false;
    control_ = control != 0;
    // Takes back a wake left over from earlier, which would otherwise start a pass with no
    // connection.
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

void RTSPClientSession::Reset()
{
    sessionNumber_ = 0;
    nextChannel_ = 0;
    pingCounter_ = 0;
    disconnectRequest_ = false;
    tunnel_ = 0;
    authPassed_ = false;
    // Other sessions keep their stream, because their senders were made for its tracks.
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
        // A POST connection that was handed in but never adopted is still owned here and would
        // leak if it were not closed.
        if (nextPost_ >= 0)
            close(nextPost_);
        nextPost_ = -1;
        nextPendingLength_ = 0;
    }
    signal_.drain();
    // The records are forgotten, not closed: DisconnectConnection has closed them already, or
    // another session took over the sockets and is using them.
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

// Takes over a connection together with the request that caused the move. Reset has to come first,
// since it would wipe the records, request and decoder copied in below.
void RTSPClientSession::setRTSPSocket(const SetupHandOver& h)
{
    Reset();
    records_[0].assign(h.requestConn->sock.load(), h.requestConn->peer);
    records_[1].assign(h.replyConn->sock.load(), h.replyConn->peer);
    tunnel_ = h.tunnel;
    sessionNumber_ = h.sessionNumber;
    requestLength_ = std::min(h.requestLength, sizeof request_);
    std::memcpy(request_, h.request, requestLength_);
    // Makes the thread process the copied request before it reads from the socket.
    pendingRequest_ = true;
    decoder_ = h.decoder;
    if (h.tunnel && h.cookie) {
        std::lock_guard<std::mutex> lock(cookieLock_);
        std::snprintf(cookie_, sizeof cookie_, "%s", h.cookie);
    }
}

// The wake comes last, so the thread finds the timers and requestSeen_ already set for this
// connection.
void RTSPClientSession::StratProcessConnection()
{
    active_ = true;
    ResetTimeoutTimer();
    // Counting the last ping from the connect time keeps the first ping at least one ping interval
    // away.
    lastPing_ = connectedAt_ = GetTicksSinceBoot();
    requestSeen_ = false;
    wake_.give();
}

const char* RTSPClientSession::getStreamName() const { return stream_ ? stream_->getStreamName() : ""; }

ClientThread* RTSPClientSession::getClientThread(const char* trackId) const
{
    for (const auto& s : senders_)
        if (s && trackId && std::strcmp(s->getTrackID(), trackId) == 0)
            return s.get();
    return nullptr;
}

// The unsigned tick difference stays right when the counter wraps, and the 64-bit product cannot
// overflow.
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

// Leaves the connection open. Tracks already torn down are skipped, so a repeated call does
// nothing more to them.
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

// Closes under readLock, so a reader holding that lock is never left with a descriptor closed
// beneath it. A record without a socket is just cleared.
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
        // All senders are told to stop before any is waited for, and the sockets are closed only
        // afterwards, when no sender is still busy with them.
        for (auto& s : senders_)
            if (s)
                s->waitIdle();
    }
    if (!multicastSender_)
        for (int n = 0; n < kRecords; ++n)
            closeRecord(n);
    active_ = false;
    // Only a multicast viewer reports its leaving, and by then active_ is already false.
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
    // DisconnectConnection leaves the records of a multicast sender open, so they are closed here,
    // once the senders that use them are gone.
    if (multicastSender_)
        for (int n = 1; n < kRecords; ++n)
            closeRecord(n);
}
