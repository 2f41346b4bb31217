// The RTSP server against scripted raw-socket clients, fed by rings the test
// fills: replies and error codes, Digest, TCP/UDP/multicast play, pools,
// keep-alive and time-out, tunnels and the codec-type hand-shake.
#include "base64.h"
#include "bounded_waits.h"
#include "md5.h"
#include "media_session.h"
#include "net_wait.h"
#include "rtsp_server.h"
#include "rtsp_test_support.h"

#include <chrono>
#include <dirent.h>
#include <gtest/gtest.h>
#include <thread>

using namespace rtsptest;

namespace {

using Clock = std::chrono::steady_clock;
using std::to_string;

// Returns the digest as text. our_MD5Data fills out, and the conversion to std::string stops at
// the terminating zero, which is why the buffer holds one byte more than the 32 hex digits. The
// Digest test nests these calls, so the text form matters: each inner digest is hashed again as
// characters.
std::string md5(const std::string& s)
{
    char out[33];
    our_MD5Data(s.data(), int(s.size()), out);
    return out;
}

// The count also takes in the entries "." and ".." and the descriptor opendir itself uses, or is 0
// if the directory cannot be opened. These extras are the same on each call, so compare two
// results instead of reading one as an exact number.
int openFds()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// Opens a UDP socket for a player's side. Port 0 leaves the choice to the system, and boundPort
// then tells which it was. Returns -1 when the port cannot be bound; otherwise the caller closes
// the socket.
int udpReceiver(uint16_t port, const char* group = nullptr)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    // Must come before bind: the multicast tests bind a group port on the same host as the
    // server's sender, and sharing a port needs the option at bind time.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Datagrams to a group carry the group's address as destination, so a socket bound to loopback
    // would not get them. A unicast receiver needs nothing but loopback.
    a.sin_addr.s_addr = group ? htonl(INADDR_ANY) : htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    if (group) {
        ip_mreq m{};
        inet_pton(AF_INET, group, &m.imr_multiaddr);
        m.imr_interface.s_addr = htonl(INADDR_ANY);
        setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
    }
    return s;
}

// Gives the port in host order, so it can be put into a Transport header or a setting as it is.
uint16_t boundPort(int s)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// Datagrams received within timeoutMs, at most count.
std::vector<std::vector<uint8_t>> receive(int s, size_t count, int timeoutMs)
{
    std::vector<std::vector<uint8_t>> out;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
        // The time left is worked out anew in each round, so timeoutMs bounds the whole call and
        // not each datagram. A remainder below one millisecond is cut to 0 and ends the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || rtsp::waitReadable(s, int(left)) != 1)
            break;
        uint8_t buf[4096];
        ssize_t n = recv(s, buf, sizeof buf, 0);
        // Empty datagrams and failed reads are passed over without counting towards count; the
        // deadline still ends the loop.
        if (n > 0)
            out.emplace_back(buf, buf + n);
    }
    return out;
}

// Runs a real server on loopback with a fed channel and an in-memory set of settings. SetUp
// prepares just the channel; each test calls start() itself, so it can store settings or choose
// time-outs first. Clients made in a test body are gone before the fixture's members are.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<EsFrame> frames;
        for (int n = 0; n < 10; ++n) {
            EsFrame f;
            // Frames 0 and 5 of the ten are key frames, so a viewer that joins in the middle of
            // the feed is at most four frames away from one.
            f.key = n % 5 == 0;
            f.bytes = f.key ? syntheticKeyFrame(18, 2000) : syntheticFrame(1500);
            frames.push_back(f);
        }
        channel_.startFeeding(frames, 50, std::vector<uint8_t>(160, 0xFF), 20);
        // Both streams hang on the same channel and are registered before any server exists. Their
        // names are the last part of the URLs the tests use.
        channel_.addServerMediaSession(ServerMediaSession::createNew("udpstream", "CH1 Unicast Stream", &channel_, 0));
        channel_.addServerMediaSession(
            ServerMediaSession::createNew("multicaststream", "CH1 Multicast Stream", &channel_, 1));
    }

    // Brings the server up in the order it needs: socket, settings, channel, time-outs, then
    // Initial, which starts the threads. An ASSERT failing in here leaves this function but not
    // the test that called it.
    void start(unsigned timeoutMs = 60000)
    {
        db_.reset(new UserAuthenticationDatabase("SN0042", 0));
        // Port 0 lets the system pick a free port, so test runs side by side do not collide;
        // getServerPort then returns the real one.
        server_.reset(RTSPServer::createNew(Port(0), db_.get()));
        ASSERT_NE(server_, nullptr);
        port_ = server_->getServerPort();
        // The running server follows this setting, so it has to agree with the port already open
        // before the server thread starts to watch it.
        store_.set("rtsp", "rtspport", to_string(port_));
        server_->addChannelSession(&channel_);
        server_->setSessionTimeout(timeoutMs);
        if (setupBoundMs_)
            server_->setSetupTimeout(setupBoundMs_);
        ASSERT_EQ(server_->Initial(), 1);
        base_ = "rtsp://127.0.0.1:" + to_string(port_) + "/udpstream";
    }

    // Returns the client even when the connection failed: gtest's ASSERT macros need a void
    // function, so the failure is just recorded here and shows again in the caller's first
    // request.
    std::unique_ptr<RtspClient> connect()
    {
        auto c = std::make_unique<RtspClient>(port_);
        EXPECT_TRUE(c->connected());
        return c;
    }
    // The last CRLF is the blank line that ends the request. Therefore extra must consist of whole
    // header lines, each with its own CRLF; without one, the blank line would be swallowed and the
    // request would stay incomplete.
    static std::string req(const std::string& method, const std::string& url, int cseq, const std::string& extra = "")
    {
        return method + " " + url + " RTSP/1.0\r\nCSeq: " + to_string(cseq) + "\r\n" + extra + "\r\n";
    }
    // DESCRIBE and SETUP of track0 over interleaved TCP; the SETUP reply.
    std::string setupTcp(RtspClient& c, const std::string& stream = "udpstream")
    {
        // Uses CSeq 1 and 2, so callers go on from 3. When DESCRIBE is refused the result is an
        // empty string, which fails a caller's check of the status line just as a refused SETUP
        // does.
        std::string url = "rtsp://127.0.0.1:" + to_string(port_) + "/" + stream;
        if (statusLine(c.request(req("DESCRIBE", url, 1))) != "RTSP/1.0 200 OK")
            return "";
        return c.request(req("SETUP", url + "/track0", 2, "Transport: RTP/AVP/TCP;unicast\r\n"));
    }

    // Members are destroyed in reverse order: the server goes first, while the database, the
    // channel and the settings it works with still exist. Keep server_ declared after them.
    TestStore store_;
    TestChannel channel_;
    std::unique_ptr<UserAuthenticationDatabase> db_;
    std::unique_ptr<RTSPServer> server_;
    uint16_t port_ = 0;
    std::string base_;
    unsigned setupBoundMs_ = 0; // 0: the server's default
};

TEST_F(ServerTest, RepliesAndErrorCodesKeepTheConnection)
{
    start();
    auto c = connect();
    std::string r = c->request(req("OPTIONS", "*", 1));
    EXPECT_EQ(statusLine(r), "RTSP/1.0 200 OK");
    EXPECT_EQ(header(r, "Public"), "OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE");

    r = c->request(req("DESCRIBE", base_, 2));
    ASSERT_EQ(statusLine(r), "RTSP/1.0 200 OK");
    EXPECT_EQ(header(r, "Content-Base"), base_ + "/");
    // Skips the four bytes of the blank line. Content-Length must equal exactly what follows, or a
    // client would read part of the next reply as body, or wait for bytes that do not come.
    size_t body = r.find("\r\n\r\n") + 4;
    EXPECT_EQ(RtspClient::contentLength(r), r.size() - body);
    EXPECT_EQ(r.compare(body, 4, "v=0\r"), 0);
    EXPECT_NE(r.find("config=000001B003000001B509"), std::string::npos);

    EXPECT_EQ(statusLine(c->request(req("DESCRIBE", "rtsp://127.0.0.1/nosuch", 3))), "RTSP/1.0 404 Stream Not Found");
    r = c->request(req("RECORD", base_, 4));
    EXPECT_EQ(statusLine(r), "RTSP/1.0 405 Method Not Allowed");
    // Searched in the raw reply instead of through header(), so that the space before the line end
    // and the place of Allow as the last header are checked too.
    EXPECT_NE(r.find("\r\nAllow: OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE \r\n\r\n"), std::string::npos);
    // The header name is spelled Cseq here, which the server does not take for CSeq. Like the line
    // of nonsense after it, this costs a 400 but not the connection, as the OPTIONS that follows
    // shows.
    EXPECT_EQ(statusLine(c->request("OPTIONS * RTSP/1.0\r\nCseq: 5\r\n\r\n")), "RTSP/1.0 400 Bad Request");
    EXPECT_EQ(statusLine(c->request("nonsense\r\n\r\n")), "RTSP/1.0 400 Bad Request");
    EXPECT_EQ(statusLine(c->request(req("OPTIONS", "*", 6))), "RTSP/1.0 200 OK");

    // Out of order on a fresh connection: PLAY before DESCRIBE, then a SETUP of an unknown stream.
    auto fresh = connect();
    EXPECT_EQ(statusLine(fresh->request(req("PLAY", base_, 1))), "RTSP/1.0 405 Method Not Allowed");
    // Unlike the 404 to a DESCRIBE above, a SETUP of an unknown stream also ends the connection.
    EXPECT_EQ(statusLine(fresh->request(
                  req("SETUP", "rtsp://127.0.0.1/nosuch/track0", 2, "Transport: RTP/AVP/TCP;unicast\r\n"))),
              "RTSP/1.0 404 Stream Not Found");
    EXPECT_TRUE(fresh->closedWithin(3000));

    // Refused transports leave the stream session serving.
    EXPECT_EQ(statusLine(c->request(
                  req("SETUP", base_ + "/track0", 8, "Transport: RAW/RAW/UDP;unicast;client_port=5000\r\n"))),
              "RTSP/1.0 461 Unsupported Transport");
    EXPECT_EQ(statusLine(c->request(req("SETUP", base_ + "/track0", 9, "Transport: RTP/AVP/TCP;unicast\r\n"))),
              "RTSP/1.0 200 OK");
    // By now the connection belongs to a stream session. A URL of another stream, or a track the
    // stream lacks (it has track0 and track1), gives 404 and leaves that session usable, which
    // GET_PARAMETER then proves.
    EXPECT_EQ(statusLine(c->request(req("PLAY", "rtsp://127.0.0.1/other/", 10))), "RTSP/1.0 404 Stream Not Found");
    EXPECT_EQ(statusLine(c->request(req("SETUP", base_ + "/track7", 11, "Transport: RTP/AVP/TCP;unicast\r\n"))),
              "RTSP/1.0 404 Stream Not Found");
    EXPECT_EQ(statusLine(c->request(req("GET_PARAMETER", base_ + "/", 12))), "RTSP/1.0 200 OK");
    auto multicast = connect();
    // DESCRIBE of the multicast stream succeeds, so the 461 comes from the SETUP: this stream is
    // not sent interleaved over TCP.
    EXPECT_EQ(statusLine(setupTcp(*multicast, "multicaststream")), "RTSP/1.0 461 Unsupported Transport");
}

TEST_F(ServerTest, OverLongRequestIsRefusedAndTheServerGoesOn)
{
    start();
    auto c = connect();
    // 20 bytes of request line, 9 of CSeq, 7 of header name and 1,100 of padding make 1,136 bytes
    // without a closing blank line. The request never completes, so the 400 can come from its
    // length alone. In contrast to a malformed but complete request, it closes the connection.
    c->send("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX-Pad: " + std::string(1100, 'a'));
    EXPECT_EQ(statusLine(c->readMessage()), "RTSP/1.0 400 Bad Request");
    EXPECT_TRUE(c->closedWithin(3000));
    auto next = connect();
    EXPECT_EQ(statusLine(next->request(req("OPTIONS", "*", 1))), "RTSP/1.0 200 OK");
}

TEST_F(ServerTest, DigestWithAFreshNoncePerConnection)
{
    // A further user's password alone leaves the streams open, as the web.
    store_.set("security", "username02", "viewer");
    store_.set("security", "userpass02", "s3cret");
    start();
    {
        auto open = connect();
        EXPECT_EQ(statusLine(open->request(req("DESCRIBE", base_, 1))), "RTSP/1.0 200 OK");
    }
    // Stored while the server runs: the same DESCRIBE that was open a moment ago now needs
    // credentials, without a restart.
    store_.set("security", "userpass01", "adminpass1");
    // Builds the Authorization line for the challenge in reply. The method goes into the hash, so
    // an answer for DESCRIBE does not serve for SETUP, and the nonce ties it to that one
    // challenge.
    auto answer = [&](const std::string& reply, const std::string& method, const std::string& pass) {
        std::vector<std::string> m;
        std::string auth = header(reply, "WWW-Authenticate");
        EXPECT_TRUE(matchPattern(auth, "Digest realm=\"SN0042\", nonce=\"*\"", &m)) << auth;
        // The pattern's star captures the nonce. EXPECT does not stop the lambda, so a reply
        // without a challenge must not be indexed.
        std::string nonce = m.empty() ? "" : m[0];
        EXPECT_EQ(nonce.size(), 32u);
        // Digest without qop: MD5 of user:realm:password, the nonce, and MD5 of method:uri, joined
        // by colons. The uri is base_ even for the SETUP of track0 below, which works because the
        // hash and the uri field of the same header agree.
        std::string response = md5(md5("viewer:SN0042:" + pass) + ":" + nonce + ":" + md5(method + ":" + base_));
        return "Authorization: Digest username=\"viewer\", realm=\"SN0042\", nonce=\"" + nonce + "\", uri=\"" + base_ +
            "\", response=\"" + response + "\"\r\n";
    };

    auto c = connect();
    std::string r = c->request(req("DESCRIBE", base_, 1));
    ASSERT_EQ(statusLine(r), "RTSP/1.0 401 Unauthorized");
    std::string wrong = answer(r, "DESCRIBE", "guess");
    r = c->request(req("DESCRIBE", base_, 2, wrong));
    ASSERT_EQ(statusLine(r), "RTSP/1.0 401 Unauthorized");
    // The text before the nonce, from Digest to the opening quote, is 30 characters long with the
    // realm SN0042, and the nonce has 32. Another realm length would move this offset.
    EXPECT_EQ(wrong.find(header(r, "WWW-Authenticate").substr(30, 32)), std::string::npos); // a new nonce
    std::string good = answer(r, "DESCRIBE", "s3cret");
    EXPECT_EQ(statusLine(c->request(req("DESCRIBE", base_, 3, good))), "RTSP/1.0 200 OK");
    c->close();

    // The same pooled session on the next connection: the old Authorization is
    // worthless, but right, so the challenge tells the player to retry at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    auto replay = connect();
    r = replay->request(req("DESCRIBE", base_, 1, good));
    EXPECT_EQ(statusLine(r), "RTSP/1.0 401 Unauthorized");
    EXPECT_TRUE(matchPattern(header(r, "WWW-Authenticate"), "Digest realm=\"SN0042\", nonce=\"*\", stale=\"TRUE\""))
        << r;
    // This answer was made from a wrong password as well as an old nonce, so it is refused again.
    EXPECT_EQ(statusLine(replay->request(req("DESCRIBE", base_, 2, wrong))), "RTSP/1.0 401 Unauthorized");
    // SETUP without DESCRIBE: 401, then accepted with credentials for SETUP.
    auto direct = connect();
    r = direct->request(req("SETUP", base_ + "/track0", 1, "Transport: RTP/AVP/TCP;unicast\r\n"));
    ASSERT_EQ(statusLine(r), "RTSP/1.0 401 Unauthorized");
    // The answer is computed from the challenge in r before the new reply replaces it, and for the
    // method SETUP.
    r = direct->request(
        req("SETUP", base_ + "/track0", 2, "Transport: RTP/AVP/TCP;unicast\r\n" + answer(r, "SETUP", "s3cret")));
    EXPECT_EQ(statusLine(r), "RTSP/1.0 200 OK");
    EXPECT_EQ(header(r, "Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
}

TEST_F(ServerTest, TcpPlayAnnouncesTheFirstPacketsAndRepliesFirst)
{
    start();
    auto c = connect();
    std::string r = setupTcp(*c);
    ASSERT_EQ(statusLine(r), "RTSP/1.0 200 OK");
    EXPECT_EQ(header(r, "Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
    std::string session = header(r, "Session");
    // The default of 60,000 ms appears as 60 seconds. What stands before the semicolon is the
    // session id, the part that requests send back.
    EXPECT_TRUE(matchPattern(session, "#;timeout=60")) << session;
    // Each track takes a pair of channels, the even one for RTP and the odd one for RTCP: track0
    // has 0-1, track1 has 2-3.
    r = c->request(req("SETUP", base_ + "/track1", 3, "Transport: RTP/AVP/TCP;unicast\r\n"));
    EXPECT_EQ(header(r, "Transport"), "RTP/AVP/TCP;unicast;interleaved=2-3");

    c->send(req("PLAY", base_ + "/", 4, "Session: " + session.substr(0, session.find(';')) + "\r\n"));
    r = c->readMessage();
    ASSERT_EQ(statusLine(r), "RTSP/1.0 200 OK");
    EXPECT_EQ(c->packetsSkipped(), 0u); // the reply came before any media
    EXPECT_EQ(header(r, "Range"), "npt=0.000-");
    std::vector<std::string> m;
    std::string info = header(r, "RTP-Info");
    // Each # captures a number, so m holds sequence and time of track0, then sequence and time of
    // track1. That is why the arrays below pick indices 0 and 2, and 1 and 3.
    ASSERT_TRUE(
        matchPattern(info, "url=" + base_ + "/track0;seq=#;rtptime=#,url=" + base_ + "/track1;seq=#;rtptime=#", &m))
        << info;
    uint16_t seq[2] = {uint16_t(std::stoul(m[0])), uint16_t(std::stoul(m[2]))};
    uint32_t time[2] = {uint32_t(std::stoul(m[1])), uint32_t(std::stoul(m[3]))};
    bool seen[2] = {false, false};
    // Waits until both tracks have sent something; 200 packets is the limit, so a missing track
    // fails the check after the loop instead of hanging the test.
    for (int i = 0; i < 200 && !(seen[0] && seen[1]); ++i) {
        int channel = 0;
        std::vector<uint8_t> p;
        ASSERT_TRUE(c->readPacket(&channel, &p));
        ASSERT_TRUE(channel == 0 || channel == 2);
        // Channel 0 gives track 0 and channel 2 gives track 1. Later packets of a track are
        // skipped, since RTP-Info describes just the first.
        int t = channel / 2;
        if (seen[t])
            continue;
        seen[t] = true;
        // In the RTP header the sequence number is at byte 2 and the timestamp at byte 4. Players
        // set their clocks by the announced pair, so it must be that of the very first packet
        // sent.
        EXPECT_EQ(be16At(p, 2), seq[t]) << "track " << t;
        EXPECT_EQ(be32At(p, 4), time[t]) << "track " << t;
        // The mask removes the marker bit from the payload type: 96 is a dynamic type for the
        // video, 0 is the fixed type for PCMU audio.
        EXPECT_EQ(p[1] & 0x7F, t == 0 ? 96 : 0);
    }
    EXPECT_TRUE(seen[0] && seen[1]);

    r = c->request(req("GET_PARAMETER", base_ + "/", 5));
    EXPECT_EQ(statusLine(r), "RTSP/1.0 200 OK");
    EXPECT_EQ(header(r, "Session"), session.substr(0, session.find(';')));
    EXPECT_EQ(statusLine(c->request(req("PAUSE", base_ + "/", 6))), "RTSP/1.0 200 OK");
    EXPECT_EQ(statusLine(c->request(req("TEARDOWN", base_ + "/", 7))), "RTSP/1.0 200 OK");
    EXPECT_TRUE(c->closedWithin(4000));
}

TEST_F(ServerTest, UdpPlayAndARepeatedSetupLeaksNoSocket)
{
    start();
    // Binds the RTP port alone. The RTCP port named in the Transport header is the next one up and
    // has no socket behind it, which the test does not need.
    int rtp = udpReceiver(0);
    ASSERT_GE(rtp, 0);
    uint16_t clientPort = boundPort(rtp);
    auto c = connect();
    ASSERT_EQ(statusLine(c->request(req("DESCRIBE", base_, 1))), "RTSP/1.0 200 OK");
    std::string transport =
        "Transport: RTP/AVP;unicast;client_port=" + to_string(clientPort) + "-" + to_string(clientPort + 1) + "\r\n";
    std::string r = c->request(req("SETUP", base_ + "/track0", 2, transport));
    ASSERT_EQ(statusLine(r), "RTSP/1.0 200 OK");
    std::vector<std::string> m;
    std::string t = header(r, "Transport");
    ASSERT_TRUE(matchPattern(t,
                             "RTP/AVP;unicast;client_port=" + to_string(clientPort) + "-" + to_string(clientPort + 1) +
                                 ";server_port=#-#",
                             &m))
        << t;
    // RTP takes an even port and RTCP the odd one above it, for example 6970-6971.
    EXPECT_EQ(std::stoul(m[0]) % 2, 0u);
    EXPECT_EQ(std::stoul(m[1]), std::stoul(m[0]) + 1);

    // Taken after the first SETUP, so the sockets of one set-up track are already in the count.
    // Each repeat must release the previous pair; otherwise five repeats would raise the number.
    int before = openFds();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(statusLine(c->request(req("SETUP", base_ + "/track0", 3 + i, transport))), "RTSP/1.0 200 OK");
    EXPECT_EQ(openFds(), before);

    ASSERT_EQ(statusLine(c->request(req("PLAY", base_ + "/", 10))), "RTSP/1.0 200 OK");
    auto packets = receive(rtp, 5, 3000);
    ASSERT_EQ(packets.size(), 5u);
    EXPECT_EQ(packets[0][1] & 0x7F, 96);
    // The payload starts after the 12-byte RTP header. Unicast carries the video from its own
    // start code, the same bytes that config= begins with in the DESCRIBE reply, whereas the
    // multicast stream puts a PES header in front.
    EXPECT_EQ(be32At(packets[0], 12), 0x000001B0u);
    close(rtp);
}

// With every unicast session taken, the oldest viewer that has set up but not
// played gives way to a new SETUP; while all ten play the eleventh gets 503.
TEST_F(ServerTest, PoolsRefuseTheEleventhViewer)
{
    start();
    std::vector<std::unique_ptr<RtspClient>> viewers;
    // A successful SETUP moves a connection from its control session to a unicast one, so this
    // loop fills the unicast pool and leaves the control pool free for the connections that
    // follow. Viewers 0 and 5 do not play yet.
    for (int n = 0; n < RTSPServer::kUnicastSessions; ++n) {
        viewers.push_back(connect());
        ASSERT_EQ(statusLine(setupTcp(*viewers.back())), "RTSP/1.0 200 OK") << n;
        if (n != 0 && n != 5) {
            ASSERT_EQ(statusLine(viewers.back()->request(req("PLAY", base_ + "/", 3))), "RTSP/1.0 200 OK") << n;
        }
    }
    // Viewer 5 pauses after playing: it is not taken for one that never played.
    ASSERT_EQ(statusLine(viewers[5]->request(req("PLAY", base_ + "/", 3))), "RTSP/1.0 200 OK");
    ASSERT_EQ(statusLine(viewers[5]->request(req("PAUSE", base_ + "/", 4))), "RTSP/1.0 200 OK");
    auto late = connect();
    EXPECT_EQ(statusLine(setupTcp(*late)), "RTSP/1.0 200 OK");
    EXPECT_TRUE(viewers[0]->closedWithin(3000));
    // With this viewer playing too, nobody is left who has set up without playing, so the next
    // SETUP finds no session to take over. Without this PLAY the late viewer itself would give
    // way.
    ASSERT_EQ(statusLine(late->request(req("PLAY", base_ + "/", 3))), "RTSP/1.0 200 OK");
    auto eleventh = connect();
    // Its DESCRIBE is still answered, since that needs just a control session. The 503 comes from
    // the SETUP, and the connection ends with it.
    EXPECT_EQ(statusLine(setupTcp(*eleventh)), "RTSP/1.0 503 Service Unavailable");
    EXPECT_TRUE(eleventh->closedWithin(3000));
    for (int n = 1; n < RTSPServer::kUnicastSessions; ++n)
        EXPECT_EQ(statusLine(viewers[n]->request(req("GET_PARAMETER", base_ + "/", 5))), "RTSP/1.0 200 OK") << n;

    // A viewer leaves: its session serves the next one.
    EXPECT_EQ(statusLine(viewers[3]->request(req("TEARDOWN", base_ + "/", 9))), "RTSP/1.0 200 OK");
    // The session is free again only once the connection has ended, so wait for that before the
    // next viewer tries.
    ASSERT_TRUE(viewers[3]->closedWithin(4000));
    auto next = connect();
    EXPECT_EQ(statusLine(setupTcp(*next)), "RTSP/1.0 200 OK");
}

// Ten connections that only ask OPTIONS hold every control session: a new
// connection is served and the oldest of them gives way, while a playing
// viewer plays on.
TEST_F(ServerTest, FullControlPoolGivesWayToANewConnection)
{
    start();
    auto viewer = connect();
    // The viewer is set up first, so it sits in the unicast pool and is no candidate when a
    // control session has to give way.
    ASSERT_EQ(statusLine(setupTcp(*viewer)), "RTSP/1.0 200 OK");
    ASSERT_EQ(statusLine(viewer->request(req("PLAY", base_ + "/", 3))), "RTSP/1.0 200 OK");

    std::vector<std::unique_ptr<RtspClient>> idle;
    for (int n = 0; n < RTSPServer::kControlSessions; ++n) {
        idle.push_back(connect());
        ASSERT_EQ(statusLine(idle.back()->request(req("OPTIONS", "*", 1))), "RTSP/1.0 200 OK");
    }
    auto player = connect();
    EXPECT_EQ(statusLine(player->request(req("OPTIONS", "*", 1))), "RTSP/1.0 200 OK");
    EXPECT_EQ(statusLine(setupTcp(*player)), "RTSP/1.0 200 OK");
    EXPECT_TRUE(idle[0]->closedWithin(3000));
    // One session is enough for the newcomer, so the other nine must still answer.
    for (size_t n = 1; n < idle.size(); ++n)
        EXPECT_EQ(statusLine(idle[n]->request(req("OPTIONS", "*", 2))), "RTSP/1.0 200 OK") << n;

    int channel = -1;
    std::vector<uint8_t> packet;
    // A packet could have been waiting in the socket's buffer already, so the request after it
    // proves that the session itself is alive.
    EXPECT_TRUE(viewer->readPacket(&channel, &packet));
    EXPECT_EQ(statusLine(viewer->request(req("GET_PARAMETER", base_ + "/", 4))), "RTSP/1.0 200 OK");
}

// A connection that keeps asking OPTIONS but sets up no stream loses its
// control session at the bound, counted from the connection, not from its
// last request.
TEST_F(ServerTest, ControlSessionWithoutSetupIsDroppedAtTheBound)
{
    constexpr int kBoundMs = 1500;
    // start() reads this value, so it has to be set before the call.
    setupBoundMs_ = kBoundMs;
    start();
    auto talker = connect();
    const auto connected = Clock::now();
    int cseq = 1;
    // The 15 seconds are a stop for the test, not the bound under test. The loop normally ends
    // when a request gets no 200 or the connection closes.
    while (Clock::now() - connected < std::chrono::seconds(15)) {
        if (statusLine(talker->request(req("OPTIONS", "*", cseq))) != "RTSP/1.0 200 OK")
            break;
        ++cseq;
        // Serves as the pause between requests too: with up to 250 ms per round, about six OPTIONS
        // fit into the 1,500 ms bound. If each request restarted the count, the loop would run
        // into its own limit.
        if (talker->closedWithin(250))
            break;
    }
    EXPECT_TRUE(talker->closed());
    EXPECT_GE(Clock::now() - connected, std::chrono::milliseconds(kBoundMs));
    EXPECT_GT(cseq, 3); // it was served meanwhile
}

// Connections that never complete a request hold no control session for long:
// a player gets in within a few seconds.
TEST_F(ServerTest, ConnectionsWithoutARequestDoNotKeepAPlayerOut)
{
    start();
    // Twelve silent connections, two more than the control pool holds, so even those waiting
    // behind the first ten ask for a session.
    std::vector<std::unique_ptr<RtspClient>> idle;
    for (int n = 0; n < RTSPServer::kControlSessions + 2; ++n)
        idle.push_back(connect());
    auto startTime = Clock::now();
    bool served = false;
    // By default a first request must be complete within 5 seconds, so a player should succeed
    // soon after that. The loop allows 20 seconds, but the check below demands less than 10.
    while (!served && Clock::now() - startTime < std::chrono::seconds(20)) {
        // Were the limit counted from the last byte received, this connection would hold its
        // session for as long as the loop runs.
        idle[0]->send("O"); // a byte now and then is not a request
        auto player = connect();
        served = statusLine(player->request(req("OPTIONS", "*", 1))) == "RTSP/1.0 200 OK";
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(served);
    EXPECT_LT(Clock::now() - startTime, std::chrono::seconds(10));
    EXPECT_TRUE(idle[0]->closedWithin(3000));
}

// A request naming another session is refused and does not act on this one;
// without a Session header it does.
TEST_F(ServerTest, RequestsNamingAnotherSessionAreRefused)
{
    start();
    auto c = connect();
    std::string setup = setupTcp(*c);
    ASSERT_EQ(statusLine(setup), "RTSP/1.0 200 OK");
    std::string id = header(setup, "Session");
    id = id.substr(0, id.find(';'));
    struct Case {
        std::string method, session;
        const char* status;
    };
    // With id 7 the refused values are 79, x7 and 8: a comparison of beginnings would accept the
    // first, a search inside the text the second. The lower-case session shows that the header's
    // case does not matter. The accepted cases come after the refused TEARDOWN, so they also prove
    // it ended nothing, and the last shows that parameters after the id are ignored.
    const Case cases[] = {
        {"PLAY", "Session: " + id + "9\r\n", "RTSP/1.0 454 Session Not Found"},
        {"GET_PARAMETER", "session: x" + id + "\r\n", "RTSP/1.0 454 Session Not Found"},
        {"TEARDOWN", "Session: " + to_string(std::stoul(id) + 1) + "\r\n", "RTSP/1.0 454 Session Not Found"},
        {"GET_PARAMETER", "", "RTSP/1.0 200 OK"},
        {"PLAY", "Session: " + id + ";timeout=60\r\n", "RTSP/1.0 200 OK"},
    };
    int cseq = 10;
    for (const Case& k : cases) {
        std::string r = c->request(req(k.method, base_ + "/", ++cseq, k.session));
        EXPECT_EQ(statusLine(r), k.status) << k.method << " " << k.session;
    }
}

TEST_F(ServerTest, KeepAliveAndTimeOut)
{
    start(3000); // pings after 1.5 s of silence, every 250 ms; dropped after 3 s
    // The three viewers differ in what they send after SETUP: nothing, answers to pings, or
    // requests of their own. None plays, so just RTSP messages keep them.
    auto silent = connect();
    auto answering = connect();
    auto polling = connect();
    for (auto* c : {silent.get(), answering.get(), polling.get()})
        ASSERT_EQ(statusLine(setupTcp(*c)), "RTSP/1.0 200 OK");

    auto startTime = Clock::now();
    std::vector<std::string> pings;
    bool silentClosed = false;
    Clock::duration closedAfter{};
    int cseq = 10;
    while (Clock::now() - startTime < std::chrono::milliseconds(5000)) {
        if (!silentClosed) {
            std::string m = silent->readMessage(100);
            if (!m.empty()) {
                // An empty read means either that 100 ms passed or that the connection closed, so
                // closed() is asked just then and pings still unread are collected first.
                pings.push_back(m);
            } else if (silent->closed()) {
                silentClosed = true;
                closedAfter = Clock::now() - startTime;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::string m = answering->readMessage(10);
        if (m.rfind("SET_PARAMETER * RTSP/1.0", 0) == 0)
            answering->send("RTSP/1.0 200 OK\r\nCSeq: " + header(m, "CSeq") + "\r\n\r\n");
        // A round takes about 110 ms at most while the silent viewer is connected, so every tenth
        // round polls roughly once a second, well inside the 3-second time-out.
        if (++cseq % 10 == 0) {
            EXPECT_EQ(statusLine(polling->replyTo(req("GET_PARAMETER", base_ + "/", cseq))), "RTSP/1.0 200 OK");
        }
    }
    ASSERT_TRUE(silentClosed);
    // The clock starts after all three have set up, a little later than the silent viewer's last
    // request, so it may show slightly less than 3 seconds at the close. The upper limit leaves
    // room for a busy machine.
    EXPECT_GT(closedAfter, std::chrono::milliseconds(2500));
    EXPECT_LT(closedAfter, std::chrono::milliseconds(4500));
    // From 1.5 s to 3 s at 250 ms there is room for about six pings; two are enough to show that
    // they repeat. Their CSeq counts up from 0, apart from the viewer's own numbers.
    ASSERT_GE(pings.size(), 2u);
    for (size_t i = 0; i < pings.size(); ++i) {
        EXPECT_EQ(statusLine(pings[i]), "SET_PARAMETER * RTSP/1.0");
        EXPECT_EQ(header(pings[i], "CSeq"), to_string(i));
        EXPECT_EQ(header(pings[i], "Ping"), "Pong");
    }
    // Answering the pings or polling keeps a viewer.
    EXPECT_EQ(statusLine(answering->request(req("GET_PARAMETER", base_ + "/", 99))), "RTSP/1.0 200 OK");
    EXPECT_EQ(statusLine(polling->replyTo(req("GET_PARAMETER", base_ + "/", 99))), "RTSP/1.0 200 OK");
}

TEST_F(ServerTest, ViewerThatStopsReadingDoesNotStallOthers)
{
    start();
    auto stalled = connect();
    // A small receive buffer makes the server's sends back up soon, since this client reads
    // nothing after its SETUP, not even the reply to PLAY.
    stalled->setReceiveBuffer(4096);
    ASSERT_EQ(statusLine(setupTcp(*stalled)), "RTSP/1.0 200 OK");
    stalled->send(req("PLAY", base_ + "/", 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // its buffers fill up

    auto viewer = connect();
    auto start = Clock::now();
    ASSERT_EQ(statusLine(setupTcp(*viewer)), "RTSP/1.0 200 OK");
    ASSERT_EQ(statusLine(viewer->request(req("PLAY", base_ + "/", 3))), "RTSP/1.0 200 OK");
    int channel = 0;
    std::vector<uint8_t> p;
    // Each packet gets 2 seconds at most and all fifty, with the set-up, less than 5. A sender
    // that waited for the stalled viewer would break one of these limits.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(viewer->readPacket(&channel, &p, 2000)) << i;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(statusLine(viewer->request(req("TEARDOWN", base_ + "/", 4))), "RTSP/1.0 200 OK");
}

TEST_F(ServerTest, MulticastViewersShareTheGroupStream)
{
    start();
    // A player on this host binds the group port next to the server's sender.
    int group = udpReceiver(5556, "239.127.0.100");
    ASSERT_GE(group, 0);
    auto c = connect();
    std::string url = "rtsp://127.0.0.1:" + to_string(port_) + "/multicaststream";
    ASSERT_EQ(statusLine(c->request(req("DESCRIBE", url, 1))), "RTSP/1.0 200 OK");
    std::string r = c->request(req("SETUP", url + "/track0", 2, "Transport: RTP/AVP;multicast;ttl=3\r\n"));
    ASSERT_EQ(statusLine(r), "RTSP/1.0 200 OK");
    // The reply names the group and ports to listen on, and repeats the ttl the viewer asked for.
    // Without one in the request it is 255, as the test of changed settings shows.
    EXPECT_EQ(header(r, "Transport"), "RTP/AVP;multicast;destination=239.127.0.100;port=5556-5557;ttl=3");
    r = c->request(req("PLAY", url + "/", 3));
    ASSERT_EQ(statusLine(r), "RTSP/1.0 200 OK");
    EXPECT_NE(header(r, "RTP-Info").find("/track0;seq="), std::string::npos);
    auto packets = receive(group, 3, 3000);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(be32At(packets[0], 12), 0x000001E0u); // the group stream keeps the PES header

    EXPECT_EQ(statusLine(c->request(req("TEARDOWN", url + "/", 4))), "RTSP/1.0 200 OK");
    ASSERT_TRUE(c->closedWithin(4000));
    // The high count makes the 500 ms the real end of the drain. Packets sent before the stop
    // would otherwise be taken for a stream still running.
    receive(group, 1000, 500);                   // drain
    EXPECT_TRUE(receive(group, 1, 800).empty()); // the last viewer left: the group stream stopped
    close(group);
}

TEST_F(ServerTest, MulticastAndPortChangesDisconnectViewersAndTakeEffect)
{
    start();
    const std::string multicastUrl = "rtsp://127.0.0.1:" + to_string(port_) + "/multicaststream";
    auto unicast = connect();
    ASSERT_EQ(statusLine(setupTcp(*unicast)), "RTSP/1.0 200 OK");
    auto viewer = connect();
    ASSERT_EQ(statusLine(viewer->request(req("DESCRIBE", multicastUrl, 1))), "RTSP/1.0 200 OK");
    ASSERT_EQ(
        statusLine(viewer->request(req("SETUP", multicastUrl + "/track0", 2, "Transport: RTP/AVP;multicast\r\n"))),
        "RTSP/1.0 200 OK");

    // New group ports: every viewer is dropped, and the next multicast
    // viewer is sent to the new video port.
    store_.set("multicast", "videoport", "6000");
    store_.set("multicast", "audioport", "6002");
    EXPECT_TRUE(unicast->closedWithin(3000));
    EXPECT_TRUE(viewer->closedWithin(3000));
    int group = udpReceiver(6000, "239.127.0.100");
    ASSERT_GE(group, 0);
    viewer = connect();
    ASSERT_EQ(statusLine(viewer->request(req("DESCRIBE", multicastUrl, 1))), "RTSP/1.0 200 OK");
    std::string r = viewer->request(req("SETUP", multicastUrl + "/track0", 2, "Transport: RTP/AVP;multicast\r\n"));
    EXPECT_EQ(header(r, "Transport"), "RTP/AVP;multicast;destination=239.127.0.100;port=6000-6001;ttl=255");
    ASSERT_EQ(statusLine(viewer->request(req("PLAY", multicastUrl + "/", 3))), "RTSP/1.0 200 OK");
    EXPECT_EQ(receive(group, 3, 3000).size(), 3u);
    close(group);

    // A new RTSP port: the server listens there and no longer on the old one.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    const uint16_t newPort = boundPort(probe);
    close(probe);
    const uint16_t oldPort = port_;
    store_.set("rtsp", "rtspport", to_string(newPort));
    EXPECT_TRUE(viewer->closedWithin(3000));
    // connect() and setupTcp() use port_, so later clients go to the new port. base_ still holds
    // the old one, which is why the request below asks for * instead.
    port_ = newPort;
    std::unique_ptr<RtspClient> moved;
    // The server opens its new socket some time after it has dropped the viewers, so connecting is
    // retried until it works.
    ASSERT_TRUE(testsupport::eventually([&] {
        moved = std::make_unique<RtspClient>(newPort);
        return moved->connected();
    }));
    EXPECT_EQ(statusLine(moved->request(req("OPTIONS", "*", 1))), "RTSP/1.0 200 OK");
    EXPECT_FALSE(RtspClient(oldPort).connected());
}

// Plays the web server's part: its own listener accepts the GET and POST connections, whose server
// ends are then handed over with addHTTPClient. The test keeps the client ends.
class TunnelTest : public ServerTest {
protected:
    // A connected pair over loopback: the test's end and the server's end.
    std::pair<std::unique_ptr<RtspClient>, int> connection()
    {
        // The kernel completes the connection from the listen queue, so the client can connect
        // before accept is called and one thread does both. Each client is accepted before the
        // next connects, so the ends match.
        auto client = std::make_unique<RtspClient>(listenPort_);
        int server = accept(listener_, nullptr, nullptr);
        return {std::move(client), server};
    }
    void SetUp() override
    {
        // The channel and its streams come from the base fixture, which this override would
        // otherwise leave out.
        ServerTest::SetUp();
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        listen(listener_, 8);
        listenPort_ = boundPort(listener_);
    }
    void TearDown() override { close(listener_); }

    int listener_ = -1;
    uint16_t listenPort_ = 0;
};

TEST_F(TunnelTest, Base64RequestsOnPostRepliesAndMediaOnGet)
{
    start();
    auto [get, getFd] = connection();
    auto [post, postFd] = connection();
    std::string first = base64Encode(req("OPTIONS", "*", 1));
    // The first request travels with the call, as data the web server has already read from the
    // POST connection. Later ones are read from postFd.
    server_->addHTTPClient(postFd, getFd, "cookie1", first.data(), int(first.size()));
    EXPECT_EQ(statusLine(get->readMessage()), "RTSP/1.0 200 OK");

    // Requests split across reads and cut inside a Base64 group.
    std::string describe = base64Encode(req("DESCRIBE", base_, 2));
    // Seven characters are one full Base64 group of four and three of the next, so the decoder has
    // to keep the three until the rest arrives. The pause makes a separate read likely.
    post->send(describe.substr(0, 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    post->send(describe.substr(7));
    EXPECT_EQ(statusLine(get->readMessage()), "RTSP/1.0 200 OK");
    post->send(base64Encode(req("SETUP", base_ + "/track0", 3, "Transport: RTP/AVP/TCP;unicast\r\n")));
    std::string r = get->readMessage();
    ASSERT_EQ(statusLine(r), "RTSP/1.0 200 OK");
    EXPECT_EQ(header(r, "Session"), "0;timeout=60");
    // Media of a tunnel goes back over the GET connection, so a UDP transport is refused; the
    // track set up before stays usable.
    post->send(
        base64Encode(req("SETUP", base_ + "/track1", 4, "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n")));
    EXPECT_EQ(statusLine(get->readMessage()), "RTSP/1.0 461 Unsupported Transport");

    // The viewer's next POST connection joins the same session.
    post->close();
    // Lets the server see the end of the first POST connection before the second joins. The
    // session must outlive it, since replies and media still have the GET connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto [post2, post2Fd] = connection();
    std::string play = base64Encode(req("PLAY", base_ + "/", 5));
    server_->addHTTPClient(post2Fd, getFd, "cookie1", play.data(), int(play.size()));
    r = get->readMessage();
    ASSERT_EQ(statusLine(r), "RTSP/1.0 200 OK");
    EXPECT_NE(header(r, "RTP-Info").find("track0"), std::string::npos);
    int channel = 0;
    std::vector<uint8_t> p;
    ASSERT_TRUE(get->readPacket(&channel, &p));
    EXPECT_EQ(channel, 0);
    post2->send(base64Encode(req("TEARDOWN", base_ + "/", 6)));
    EXPECT_EQ(statusLine(get->readMessage()), "RTSP/1.0 200 OK");
    EXPECT_TRUE(get->closedWithin(4000));
}

// A tunnel viewer is not shut out by connections that hold every control session.
TEST_F(TunnelTest, TunnelPairGetsInWhenControlSessionsAreFull)
{
    start();
    std::vector<std::unique_ptr<RtspClient>> idle;
    for (int n = 0; n < RTSPServer::kControlSessions; ++n) {
        idle.push_back(connect());
        ASSERT_EQ(statusLine(idle.back()->request(req("OPTIONS", "*", 1))), "RTSP/1.0 200 OK");
    }
    auto [get, getFd] = connection();
    auto [post, postFd] = connection();
    std::string first = base64Encode(req("OPTIONS", "*", 1));
    // The pair needs a control session for its first request, and all ten are held. The connection
    // held longest gives way, just as it does for a direct RTSP connection.
    server_->addHTTPClient(postFd, getFd, "cookie1", first.data(), int(first.size()));
    EXPECT_EQ(statusLine(get->readMessage()), "RTSP/1.0 200 OK");
    EXPECT_TRUE(idle[0]->closedWithin(3000));
}

TEST_F(TunnelTest, OverLongTunnelDataIsCutToTheRequestBuffer)
{
    start();
    auto [get, getFd] = connection();
    auto [post, postFd] = connection();
    // 4,096 bytes of Base64 that never end a request.
    std::string data = base64Encode("OPTIONS * RTSP/1.0\r\nX-Pad: " + std::string(3072, 'b')).substr(0, 4096);
    server_->addHTTPClient(postFd, getFd, "cookie2", data.data(), int(data.size()));
    // More data arrives while the server is already refusing the first part; the viewer must still
    // get its 400 and then the close.
    post->send(data.substr(0, 1400));
    EXPECT_EQ(statusLine(get->readMessage()), "RTSP/1.0 400 Bad Request");
    EXPECT_TRUE(get->closedWithin(4000));
    auto next = connect();
    EXPECT_EQ(statusLine(next->request(req("OPTIONS", "*", 1))), "RTSP/1.0 200 OK");
}

TEST_F(ServerTest, CodecTypeHandshake)
{
    start();
    auto viewer = connect();
    ASSERT_EQ(statusLine(setupTcp(*viewer)), "RTSP/1.0 200 OK");
    ASSERT_EQ(statusLine(viewer->request(req("PLAY", base_ + "/", 3))), "RTSP/1.0 200 OK");

    store_.set("video", "codectype", "1,[1,1,(1,2)]"); // MJPEG
    EXPECT_TRUE(viewer->closedWithin(4000));
    auto deadline = Clock::now() + std::chrono::seconds(3);
    // The status is written at some point after the viewer has gone, so it is polled for up to 3
    // seconds, and the check below reports the value if it never came.
    while (store_.get("additional", "streamstatus") != "2" && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(store_.get("additional", "streamstatus"), "2");
    auto refused = connect();
    refused->send(req("OPTIONS", "*", 1));
    EXPECT_TRUE(refused->closedWithin(3000));
    // A connection made while the codec is not MPEG-4 is closed without a single byte, not
    // answered with an error.
    EXPECT_EQ(refused->buffered(), "");

    // Back to MPEG-4: connections wait until ctlhub has written '0'.
    store_.set("video", "codectype", "1,[1,1,(1,1)]");
    auto waiting = connect();
    waiting->send(req("OPTIONS", "*", 1));
    // Neither a reply nor a refusal: the request is held for the whole 1.5 seconds, since
    // streamstatus is still 2.
    EXPECT_EQ(waiting->readMessage(1500), "");
    store_.set("additional", "streamstatus", "0");
    // The held connection is served once the 0 is there, without reconnecting. The server then
    // answers by setting the status to 1, so the full course seen here is 2, 0, 1.
    EXPECT_EQ(statusLine(waiting->readMessage(3000)), "RTSP/1.0 200 OK");
    EXPECT_EQ(store_.get("additional", "streamstatus"), "1");
}

} // namespace
