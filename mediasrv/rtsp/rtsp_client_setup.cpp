// SETUP and its transports: the hand-over to a stream session, RTP over TCP,
// unicast UDP port pairs and the multicast sockets.
#include "rtsp_client_session_internal.h"

#include "media_session.h"
#include "net_socket.h"
#include "rtcp_session.h"
#include "rtp_sender.h"
#include "rtsp_replies.h"
#include "rtsp_server.h"
#include "store_view.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An odd port, a failed port lookup and a taken partner port each use up one try in openUdpPair.
constexpr int kUdpPortTries = 16;
// Applied to the RTP socket of a unicast pair only; the RTCP socket keeps the system's size.
constexpr unsigned kRtpSendBuffer = 131072;
constexpr char kMpeg4TrackId[] = "track0";

// The match is case-sensitive and finds a word anywhere in the string. userAgent must not be null,
// since strstr reads it at once.
bool containsViewerWord(const char* userAgent)
{
    return std::strstr(userAgent, "Nuvra") || std::strstr(userAgent, "Peekpane");
}

// A UDP socket without SO_REUSEADDR on port (0: the system's choice).
int openUnicastUdp(uint16_t port)
{
    // Without SO_REUSEADDR, bind fails on a port that another socket holds. openUdpPair relies on
    // that failure to learn that the partner port is taken.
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

// Gives the port in host byte order. 0 stands for failure, and openUdpPair turns it down together
// with the odd ports.
uint16_t localPort(int s)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return 0;
    return ntohs(a.sin_port);
}

} // namespace

// Track 0 uses records 1 (RTP) and 2 (RTCP), track 1 uses records 3 and 4. The group address goes
// into s_addr unconverted, so it must already be in network byte order.
void RTSPClientSession::openMulticastTrack(int t)
{
    ServerMediaSubsession* track = senders_[t]->track();
    uint16_t port = track->getRTPPortNum();
    unsigned group = track->getIPAddress();
    tag_SocketStruct& rtp = records_[1 + 2 * t];
    tag_SocketStruct& rtcp = records_[2 + 2 * t];
    // RTP takes the track's port and RTCP the one after it, for example 5556 and 5557.
    for (int k = 0; k < 2; ++k) {
        tag_SocketStruct& r = k == 0 ? rtp : rtcp;
        uint16_t p = uint16_t(port + k);
        // SO_REUSEADDR (setupDatagramSocket) lets players on this host bind the group port too.
        int s = setupDatagramSocket(Port(p), 1);
        if (s >= 0)
            socketJoinGroup(s, group);
        // The record keeps the group as its peer. ReConfigMulticast later reads it from there to
        // leave the group.
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = group;
        to.sin_port = htons(p);
        r.assign(s, to);
    }
    // The last argument tells the sender whether to strip PES headers: track 0 keeps them, track 1
    // is sent without them.
    senders_[t]->Initial(kModeUdp, &rtp, rtp::kNotInterleaved, t == 0 ? 0 : 1);
    if (rtcp_[t]) {
        rtcp_[t]->Initial(kModeUdp, &rtcp, nullptr);
        rtcp_[t]->addRTCPClient_UDP(senders_[t]->getSSRC());
    }
}

// Returns -1 without touching anything unless this is the multicast sender session. Each track is
// fully stopped, closed and reopened before the next one is handled.
int RTSPClientSession::ReConfigMulticast()
{
    if (!multicastSender_)
        return -1;
    for (int t = 0; t < kTracks; ++t) {
        if (!senders_[t])
            return -1;
        std::printf("[RTSPClientSession::ReConfigMulticast]%s\n", senders_[t]->getTrackID());
        // The sender has to be idle and RTCP stopped before the sockets close. Otherwise a thread
        // could still send on a closed descriptor, or on one the system has already given to
        // another socket.
        senders_[t]->setClientState(ClientThread::kTornDown);
        senders_[t]->waitIdle();
        if (rtcp_[t])
            rtcp_[t]->Stop();
        // Taken from the record, because the track may already report the new group, and read
        // before clear() below, because the sockets must leave the group they joined.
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

// Runs the Digest check unless this connection has passed it already. A failed check returns
// kContinue, so the viewer can repeat the SETUP with credentials on the same connection.
RTSPClientSession::Step RTSPClientSession::handleSetupOnControl(const char* text, size_t length,
                                                                const rtsp::RTSPRequest& req, Reply& reply)
{
    if (!authPassed_ && !authenticationOK(text, length, "SETUP", req, reply))
        return Step::kContinue;
    // requestLength_ is passed instead of length so that requests buffered behind the SETUP move
    // along. The decoder goes too, because a tunnel's Base64 text may have been cut in the middle
    // of a group.
    SetupHandOver h{&records_[0], &records_[1], tunnel_, sessionNumber_, text, requestLength_, cookie_, decoder_};
    int status = server_->ContinueSETUP(h, req.urlPreSuffix);
    if (status == 200) {
        // The stream session owns the connection now.
        records_[0].clear();
        // Cleared without being closed: the descriptors now serve the stream session, and closing
        // them here would cut off its viewer.
        records_[1].clear();
        // The buffered bytes went with the hand-over, so they must not be handled a second time
        // here.
        requestLength_ = 0;
        return Step::kHandedOver;
    }
    if (status == 404) {
        reply.length = rtsp::replyNotFound(reply.text, sizeof reply.text, req.cseq, reply.date);
        return Step::kNotFound;
    }
    // Any status other than 200 and 404 ends here as unavailable.
    reply.length = rtsp::replyUnavailable(reply.text, sizeof reply.text, req.cseq, reply.date);
    return Step::kUnavailable;
}

// Lets the system pick a port and keeps it only if it is even and the next one can be bound too.
// If it offers 40001, that socket is held as the spare; if it then offers 40002, 40003 is tried
// for RTCP. On success the caller owns both sockets; on failure the outputs stay unchanged.
bool RTSPClientSession::openUdpPair(int* rtp, int* rtcp, uint16_t* rtpPort)
{
    int spareOdd = -1;
    bool ok = false;
    for (int i = 0; i < kUdpPortTries && !ok; ++i) {
        int s = openUnicastUdp(0);
        if (s < 0)
            break;
        uint16_t port = localPort(s);
        // 0 means the port could not be read. 65534 is even but is passed over as well; its
        // partner would be 65535.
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
    // The spare only kept its port out of the draw, so it is closed whether or not a pair was
    // found.
    if (spareOdd >= 0)
        close(spareOdd);
    if (ok)
        increaseSendBufferTo(*rtp, kRtpSendBuffer);
    return ok;
}

// The sender must be idle and RTCP stopped before any socket is closed, since both use the records
// from their own threads.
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

// The track and the transport are checked before anything changes, so a SETUP refused there leaves
// the track's earlier transport running.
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
    // 0 keeps the PES headers in the stream. That needs both the video track and a matching
    // User-Agent; every other case strips them.
    const unsigned skipPes =
        (std::strcmp(sender->getTrackID(), kMpeg4TrackId) == 0 && containsViewerWord(req.userAgent)) ? 0 : 1;
    rtsp::TransportSpec tr = rtsp::parseTransportHeader(text, length);
    bool refused = tr.profile == rtsp::TransportSpec::kRaw;
    // RTP channel 255 means that the session picks the channels itself further down; otherwise
    // both channels must be at most 254. A multicast stream is never sent interleaved.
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
        // nextChannel_ grows by 2 with each successful SETUP. Counting from 0, the first track
        // gets channels 0 and 1 and the second gets 2 and 3. The mask keeps the number within the
        // single channel byte of an interleaved frame.
        if (rtpChannel == 255) {
            rtpChannel = nextChannel_ & 0xFF;
            rtcpChannel = (nextChannel_ + 1) & 0xFF;
        }
        // In a tunnel, media leaves on the GET connection (record 1) while requests arrive on the
        // POST connection (record 0). A plain connection uses record 0 both ways.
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
        // By now the track's earlier transport has been released, so after this reply the track
        // has none until another SETUP succeeds.
        if (!openUdpPair(&rtpSock, &rtcpSock, &serverPort)) {
            reply.length = rtsp::replyUnavailable(reply.text, sizeof reply.text, req.cseq, reply.date);
            return Step::kContinue;
        }
        // Only the ports come from the Transport header. The address is that of the RTSP
        // connection, so media goes to the host that asked for it.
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
        // No socket is opened and the sender gets no Initial call: the reply only names the group
        // and ports for the viewer to join, and the multicast sender session does the sending.
        ServerMediaSubsession* track = sender->track();
        char group[64];
        store_view::copyValue("multicast", "ipaddress", group, sizeof group);
        reply.length =
            rtsp::replySetupMulticast(reply.text, sizeof reply.text, req.cseq, reply.date, group,
                                      track->getRTPPortNum(), track->getRTCPPortNum(), tr.ttl, sessionNumber_);
    }
    // The multicast branch has not passed skipPes on through Initial, so it is set here for all
    // transports.
    sender->SetSkipPES(skipPes);
    sender->DoSetup();
    nextChannel_ += 2;
    return Step::kContinue;
}
