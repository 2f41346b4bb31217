// Request handling: reading and framing requests, Digest checks, OPTIONS,
// DESCRIBE, PLAY, PAUSE, GET_PARAMETER, TEARDOWN and the replies sent.
#include "rtsp_client_session_internal.h"

#include "media_session.h"
#include "net_wait.h"
#include "rtp_sender.h"
#include "rtsp_replies.h"
#include "rtsp_server.h"
#include "store_view.h"
#include "user_database.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

// Turns the viewer's bytes into replies and changes of stream state. incomingDataRead appends new
// bytes to request_, decoded from Base64 in a tunnel, and processBuffer cuts them into interleaved
// packets, requests and bodies to discard. handleRequest parses one header block, lets a handler
// fill a Reply and sends it. The Step passed back tells the session thread to go on, to drop the
// connection or to leave it to another session. Replies are sent under the record's sendLock,
// which keeps them whole among other senders that take the same lock.
bool RTSPClientSession::sendOn(tag_SocketStruct& record, const char* data, size_t length)
{
    int sock = record.sock.load();
    if (sock < 0)
        return false;
    // Waiting for the lock and sending are each limited to kReplySendMs, so one call can take
    // about twice that.
    std::unique_lock<std::timed_mutex> lock(record.sendLock, std::chrono::milliseconds(kReplySendMs));
    if (!lock.owns_lock())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplySendMs);
    // The condition turns false at the deadline or once exit_ is set, so a viewer that does not
    // read cannot hold up the end of the thread.
    int rc = rtsp::sendAll(sock, reinterpret_cast<const uint8_t*>(data), length, 200,
                           [&] { return !exit_ && std::chrono::steady_clock::now() < deadline; });
    return rc == 1;
}

bool RTSPClientSession::sendReply(const Reply& reply) { return sendOn(replyRecord(), reply.text, reply.length); }

// With readSocket 0 only the bytes already in request_ are processed. A session that took over a
// connection starts this way, since its first request came with the hand-over.
RTSPClientSession::Step RTSPClientSession::incomingDataRead(unsigned readSocket)
{
    if (readSocket) {
        Step read = readConnection();
        if (read != Step::kContinue)
            return read;
    }
    return processBuffer();
}

// kContinue does not promise new bytes: it is also the answer when the buffer is full, nothing has
// arrived or the tunnel has lost its POST connection.
RTSPClientSession::Step RTSPClientSession::readConnection()
{
    const size_t room = sizeof request_ - requestLength_;
    if (room == 0)
        return Step::kContinue; // full without an empty line: processBuffer refuses it
    char raw[rtsp::kRequestBufferSize];
    size_t n = 0;
    // Pending bytes are used up before the socket is read, which keeps the stream in order. They
    // are still raw and take the same decoding path as received ones.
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
        // With 10 bytes of room a tunnel asks for 12 characters, which decode to 9 bytes.
        // MSG_DONTWAIT keeps the thread from blocking here if the data is gone after the poll.
        ssize_t got = recv(sock, raw, want, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return Step::kContinue;
        if (got <= 0) {
            std::printf(tunnel_ ? "client disconnect----1  %d\n" : "client disconnect----2  %d\n", int(sessionNumber_));
            // While the GET connection is open, the end of a POST is not the end of the session.
            // Record 0 goes to -1, which the poll skips until another POST is adopted.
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

// Moves the remaining bytes to the front, so an item always starts at request_[0]. The ranges may
// overlap, hence memmove.
void RTSPClientSession::consume(size_t n)
{
    n = std::min(n, requestLength_);
    std::memmove(request_, request_ + n, requestLength_ - n);
    requestLength_ -= n;
}

// Works through the buffer until it is empty or holds only the start of an item; that remainder
// stays for the next read to complete. A TEARDOWN sets disconnectRequest_, so requests queued
// behind it are not handled.
RTSPClientSession::Step RTSPClientSession::processBuffer()
{
    while (requestLength_ > 0 && !disconnectRequest_) {
        // The count outlives the call: with 500 bytes to discard and 200 in the buffer, 300 are
        // left for later reads.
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
            // The length is in network byte order: bytes 0x01 and 0x2C give 300. The payload need
            // not have arrived yet, as it is dropped through discardLeft_.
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
        // The request is handled as soon as its headers are complete, without waiting for a body.
        // It must stay in the buffer until then because the handlers read the text in place.
        Step result = handleRequest(request_, block);
        if (result != Step::kContinue)
            return result;
        // With 120 bytes of headers, a 50-byte body and 150 bytes in the buffer, 150 are consumed
        // and 20 are left to discard.
        size_t take = std::min(total, requestLength_);
        discardLeft_ = total - take;
        consume(take);
    }
    return Step::kContinue;
}

// A request that cannot be parsed is answered but does not end the session; only a failed send
// does. It also does not count as activity, since the timer is reset after parsing.
RTSPClientSession::Step RTSPClientSession::handleRequest(const char* text, size_t length)
{
    Reply reply;
    rtsp::RTSPRequest req;
    if (!rtsp::parseRequestString(text, length, req)) {
        reply.length = rtsp::replyBadRequest(reply.text, sizeof reply.text, reply.date);
        return sendReply(reply) ? Step::kContinue : Step::kDisconnect;
    }
    // The comparisons in these handlers are exact, so a stream name or track id has to be lower
    // case to match.
    rtsp::toLowerText(req.urlPreSuffix);
    rtsp::toLowerText(req.urlSuffix);
    ResetTimeoutTimer();
    requestSeen_ = true;

    const char* cmd = req.cmdName;
    Step result = Step::kContinue;
    // A response line starts with the version, which therefore lands where a request has its
    // method. It needs no reply, and the timer reset above is all it is for.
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
    // The connection now belongs to another session, so nothing may be sent on it from here.
    if (result == Step::kHandedOver)
        return result;
    // A length of 0 means that the handler has already sent its own reply.
    if (reply.length > 0 && !sendReply(reply))
        return Step::kDisconnect;
    return result;
}

// On false the reply already holds the challenge, and the caller only has to return kContinue: the
// connection stays open for the viewer to try again.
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
    // Every refusal replaces the nonce, so the next attempt has to answer this latest challenge.
    // The stale flag tells the viewer that the nonce was out of date, and not that its password
    // was refused.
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
    // A control session can describe any stream, by its own name first and then by the configured
    // access names. Other sessions are tied to one stream and answer only for that.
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
    // Remembered for the commands that follow, since handleCmdWithinSession refuses them while
    // stream_ is null.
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

// The checks run from the stream to the URL to the Session header, and only then is the command
// acted on. Each refusal is a reply with kContinue, so the connection survives it.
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
    // For a stream "udpstream", a URL ending in "udpstream/track1" names one track, which must
    // have been set up. Other forms address the whole stream. The test of name[0] keeps an empty
    // name from matching as a prefix of everything.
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
        // Only a flag is set, because the reply still has to go out on this connection. The
        // session thread disconnects once the request is finished.
        disconnectRequest_ = true;
        reply.length = rtsp::replyTeardown(reply.text, sizeof reply.text, req.cseq, reply.date);
        return Step::kContinue;
    }
    if (std::strcmp(cmd, "GET_PARAMETER") == 0) {
        reply.length = rtsp::replySessionOk(reply.text, sizeof reply.text, req.cseq, reply.date, sessionNumber_);
        return Step::kContinue;
    }
    // A control session has no senders, so PLAY and PAUSE must not get past this point.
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

// In a multicast session own is this viewer's sender, while source is the server's shared one that
// supplies the sequence number and timestamp. For unicast both are the same.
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
        // A track without a timestamp in time is left out of RTP-Info, but it is still started
        // below.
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
    // Keeps handleRequest from sending the reply a second time.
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
