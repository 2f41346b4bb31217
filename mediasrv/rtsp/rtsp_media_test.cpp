// Tracks, SDP and the RTP senders over rings filled by the test.
#include "media_session.h"
#include "net_wait.h"
#include "rtp_sender.h"
#include "rtsp_test_support.h"

#include "bounded_waits.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace rtsptest;

namespace {

using Clock = std::chrono::steady_clock;

// A stream on a test channel; the channel owns it.
ServerMediaSession* makeStream(TestChannel& channel, bool multicast)
{
    // Returns a plain pointer that stays valid as long as the channel, which takes the stream over
    // below. Callers must not delete it.
    ServerMediaSession* s =
        ServerMediaSession::createNew(multicast ? "multicaststream" : "udpstream",
                                      multicast ? "CH1 Multicast Stream" : "CH1 Unicast Stream", &channel, multicast);
    channel.addServerMediaSession(s);
    return s;
}

// Cuts out the session id that follows "o=- " (4 characters), checks it by itself and puts "ID" in
// its place, so that the rest of the SDP can be compared as fixed text.
std::string sdpOf(ServerMediaSession* s)
{
    char sdp[ServerMediaSession::kSdpSize];
    size_t n = s->generateSDP(sdp, sizeof sdp);
    std::string text(sdp, n);
    size_t id = text.find("o=- ") + 4;
    size_t end = text.find(' ', id);
    EXPECT_TRUE(matchPattern(text.substr(id, end - id), "#"));
    return text.replace(id, end - id, "ID");
}

// Two upper-case digits per byte, matching the case of the SDP's config value; b holds the two
// digits and the terminator.
std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X", v);
        out += b;
    }
    return out;
}

TEST(StreamSdp, UnicastAndMulticastWithTheKeyFrameConfiguration)
{
    TestStore store;
    TestChannel channel;
    std::vector<uint8_t> key = syntheticKeyFrame(30, 100); // VOL of 34 bytes: more than 28 in all
    ASSERT_TRUE(channel.video().write(pesPacket(0xE0, 9000, key), 9000, 2, 1));
    // The configuration is the start of the key frame up to its picture data: the 34-byte VOL plus
    // 14 other bytes, 48 in all. The key frame has to be in the ring before the SDP is generated.
    const std::string config = hex(std::vector<uint8_t>(key.begin(), key.begin() + 48));

    EXPECT_EQ(sdpOf(makeStream(channel, false)),
              "v=0\r\no=- ID 1 IN IP4 127.0.0.1\r\ns=CH1 Unicast Stream\r\ni=/dev/vcodec\r\nt=0 0\r\n"
              "a=tool:KIVO Streamming Server V0.0.1\r\na=type:broadcast\r\na=control:*\r\na=range:npt=0-\r\n"
              "a=x-qt-text-nam:CH1 Unicast Stream\r\na=x-qt-text-inf:/dev/vcodec\r\n"
              "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 MP4V-ES/90000\r\n"
              "a=fmtp:96 profile-level-id=3;config=" +
                  config +
                  "\r\na=control:track0\r\n"
                  "m=audio 0 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:0 PCMU/8000/1\r\na=control:track1\r\n");
    // Multicast announces its real group and ports instead. Video on 5556 and audio on 5558 leave
    // the odd port after each one free for RTCP.
    std::string multicast = sdpOf(makeStream(channel, true));
    EXPECT_NE(multicast.find("s=CH1 Multicast Stream\r\n"), std::string::npos);
    EXPECT_NE(multicast.find("m=video 5556 RTP/AVP 96\r\nc=IN IP4 239.127.0.100\r\n"), std::string::npos);
    EXPECT_NE(multicast.find("m=audio 5558 RTP/AVP 0\r\nc=IN IP4 239.127.0.100\r\n"), std::string::npos);
}

TEST(StreamSdp, ConfigurationSearchIsBoundedAndTakesTheNewestKeyFrame)
{
    TestStore store;
    TestChannel channel;
    ServerMediaSession* s = makeStream(channel, false);
    auto* video = static_cast<MPEG4VideoSubsession*>(s->getSubsession("track0"));
    ASSERT_NE(video, nullptr);
    char text[kMpeg4ConfigTextSize];

    auto start = Clock::now();
    // With an empty ring the search has to give up by itself and leave an empty text. The time
    // limit below is loose enough for a busy machine.
    video->getConfig(300); // nothing in the ring
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    video->configText(text, sizeof text);
    EXPECT_STREQ(text, "");

    // The two key frames have VOLs of different length, so a configuration taken from the older
    // one would show up as different text. The plain frame written between them carries no
    // configuration.
    std::vector<uint8_t> older = syntheticKeyFrame(4, 10);
    std::vector<uint8_t> newer = syntheticKeyFrame(6, 10);
    ASSERT_TRUE(channel.video().write(pesPacket(0xE0, 0, older), 0, 2, 1));
    ASSERT_TRUE(channel.video().write(pesPacket(0xE0, 3000, syntheticFrame(50)), 3000, 2, 0));
    ASSERT_TRUE(channel.video().write(pesPacket(0xE0, 6000, newer), 6000, 2, 1));
    video->getConfig(300);
    video->configText(text, sizeof text);
    // 24 bytes: a 10-byte VOL, 4 more than the 6 asked for, plus the same 14 other bytes as in the
    // test above.
    EXPECT_EQ(std::string(text), hex(std::vector<uint8_t>(newer.begin(), newer.begin() + 24)));
}

// A stream socket pair: [0] for the sender, [1] for the test.
struct Pair {
    // -1 marks an end that this struct no longer owns. A test that passes fd[1] to
    // RtspClient::adopt sets it to -1 afterwards, or the descriptor would be closed twice.
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~Pair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
};

// Reads the fixed 12-byte RTP header, so rtp must hold at least that much, and payload() assumes
// that no CSRC list or extension follows. A second byte of 0xE0, for example, is the marker bit
// plus payload type 96.
struct SentPacket {
    int channel;
    std::vector<uint8_t> rtp;
    bool marker() const { return rtp[1] & 0x80; }
    uint8_t payloadType() const { return rtp[1] & 0x7F; }
    uint16_t seq() const { return be16At(rtp, 2); }
    uint32_t timestamp() const { return be32At(rtp, 4); }
    std::vector<uint8_t> payload() const { return std::vector<uint8_t>(rtp.begin() + 12, rtp.end()); }
};

// Gives back fewer than count packets once one fails to arrive in time, so callers check the size
// before they index the result.
std::vector<SentPacket> readPackets(RtspClient& client, size_t count)
{
    std::vector<SentPacket> out;
    SentPacket p;
    while (out.size() < count && client.readPacket(&p.channel, &p.rtp, 3000))
        out.push_back(p);
    return out;
}

// A UDP socket bound to an ephemeral port of 127.0.0.1, its address in at; -1 on failure.
int loopbackReceiver(sockaddr_in* at)
{
    int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    *at = sockaddr_in{};
    // sin_port stays 0, so bind picks a free port and getsockname writes the real one back into at
    // for the sender to use. The caller closes the returned socket.
    at->sin_family = AF_INET;
    at->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof *at;
    if (bind(receiver, reinterpret_cast<sockaddr*>(at), sizeof *at) != 0 ||
        getsockname(receiver, reinterpret_cast<sockaddr*>(at), &n) != 0) {
        close(receiver);
        return -1;
    }
    return receiver;
}

// Members are destroyed in reverse order, so the channel, with the stream it owns, goes before the
// store. The senders are locals of each test and are gone before either of them.
class SenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stream_ = makeStream(channel_, false);
        video_ = stream_->getSubsession("track0");
        audio_ = stream_->getSubsession("track1");
    }
    // Frames of 3000 elementary-stream bytes, a key frame every 5.
    void feedVideo()
    {
        std::vector<EsFrame> frames;
        // Frames 0 and 5 are key frames. Both kinds come to the same size, so a test can predict
        // how any frame is split into packets.
        for (int n = 0; n < 10; ++n) {
            EsFrame f;
            f.key = n % 5 == 0;
            f.bytes = f.key ? syntheticKeyFrame(18, 2960) : syntheticFrame(3000);
            frames.push_back(f);
        }
        channel_.startFeeding(frames, 50, std::vector<uint8_t>(256, 0xFF), 20);
    }

    TestStore store_;
    TestChannel channel_;
    ServerMediaSession* stream_ = nullptr;
    ServerMediaSubsession* video_ = nullptr;
    ServerMediaSubsession* audio_ = nullptr;
};

// Checks that the time stamp and sequence number read before playing are those of the first packet
// sent, which is what a PLAY reply has to promise.
TEST_F(SenderTest, VideoOverTcpStartsAtAKeyFrameWithTheAnnouncedTimestamp)
{
    feedVideo();
    std::unique_ptr<ClientThread> sender(video_->createRTPClientThread(1));
    Pair pair;
    tag_SocketStruct conn;
    conn.sock = pair.fd[0];
    sender->Initial(kModeTcp, &conn, 4, 1);
    sender->DoSetup();
    uint32_t announced = 0;
    // Both values are read before kPlaying, because the sequence number moves on as soon as
    // packets go out.
    ASSERT_TRUE(sender->getCurrentTimestamp(&announced, 2000));
    uint16_t firstSeq = sender->getSeqNum();
    sender->setClientState(ClientThread::kPlaying);

    auto client = RtspClient::adopt(pair.fd[1]);
    pair.fd[1] = -1;
    // Six packets are two whole frames of three packets each, enough to see the time stamp step
    // between frames.
    std::vector<SentPacket> p = readPackets(*client, 6);
    ASSERT_EQ(p.size(), 6u);
    // One 3000-byte frame: 1400 + 1400 + 200 bytes, one time stamp, marker on the last.
    EXPECT_EQ(p[0].rtp.size(), 1412u);
    // Each size is the payload plus the 12-byte RTP header: 1412, 1412 and 212.
    EXPECT_EQ(p[1].rtp.size(), 1412u);
    EXPECT_EQ(p[2].rtp.size(), 212u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p[i].channel, 4);
        EXPECT_EQ(p[i].payloadType(), 96);
        // The cast makes the expected number wrap like the 16-bit field: after 65535 comes 0.
        EXPECT_EQ(p[i].seq(), uint16_t(firstSeq + i));
        EXPECT_EQ(p[i].timestamp(), announced);
        EXPECT_EQ(p[i].marker(), i == 2);
    }
    EXPECT_EQ(be32At(p[0].payload(), 0), 0x000001B0u); // a key frame
    // The video clock runs at 90000 ticks a second, so one frame at 50 a second is 90000 / 50 =
    // 1800 ticks.
    EXPECT_EQ(p[3].timestamp(), announced + 1800);     // the next frame, 50 frames a second
    EXPECT_EQ(p[3].seq(), uint16_t(firstSeq + 3));
    // conn and pair are declared after the sender and so are destroyed first. The sender has to
    // stop before that, as its thread uses both.
    sender->stop();
}

TEST_F(SenderTest, ViewerWithPesHeadersGetsWholePesPackets)
{
    feedVideo();
    std::unique_ptr<ClientThread> sender(video_->createRTPClientThread(1));
    Pair pair;
    tag_SocketStruct conn;
    conn.sock = pair.fd[0];
    // The last argument, 0, keeps the PES headers; the other sender tests pass 1 and get bare
    // elementary-stream data.
    sender->Initial(kModeTcp, &conn, 0, 0);
    sender->setClientState(ClientThread::kPlaying);
    auto client = RtspClient::adopt(pair.fd[1]);
    pair.fd[1] = -1;
    std::vector<SentPacket> p = readPackets(*client, 1);
    ASSERT_EQ(p.size(), 1u);
    std::vector<uint8_t> payload = p[0].payload();
    // The payload opens with the start code of a video PES packet. Byte 8 is the length of the
    // optional header data, so the frame itself begins at 9 + 95 = 104.
    EXPECT_EQ(be32At(payload, 0), 0x000001E0u);
    EXPECT_EQ(payload[8], 95);
    EXPECT_EQ(be32At(payload, 104), 0x000001B0u);
    sender->stop();
}

TEST_F(SenderTest, AudioOverUdpOnePacketPerFrame)
{
    feedVideo();
    sockaddr_in at{};
    int receiver = loopbackReceiver(&at);
    ASSERT_GE(receiver, 0);

    std::unique_ptr<ClientThread> sender(audio_->createRTPClientThread(1));
    tag_SocketStruct conn;
    conn.sock = socket(AF_INET, SOCK_DGRAM, 0);
    // A UDP sender takes its destination from the record's peer, since the socket is not
    // connected.
    conn.peer = at;
    sender->Initial(kModeUdp, &conn, rtp::kNotInterleaved, 1);
    uint32_t announced = 0;
    ASSERT_TRUE(sender->getCurrentTimestamp(&announced, 2000));
    sender->setClientState(ClientThread::kPlaying);
    std::vector<SentPacket> got;
    for (int i = 0; i < 4; ++i) {
        uint8_t buf[4096];
        // Each packet has its own time limit; leaving the loop early is caught by the size check
        // below.
        if (rtsp::waitReadable(receiver, 2000) != 1)
            break;
        ssize_t r = recv(receiver, buf, sizeof buf, 0);
        got.push_back({0, std::vector<uint8_t>(buf, buf + r)});
    }
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].rtp.size(), 12u + 256u);
        EXPECT_EQ(got[i].payloadType(), 0);
        // A frame fits in one packet, so every packet is the last of its frame and carries the
        // marker.
        EXPECT_TRUE(got[i].marker());
        // PCMU has one byte per sample, so 256 bytes move the time stamp on by 256.
        EXPECT_EQ(got[i].timestamp(), announced + 256 * i);
    }
    sender->stop();
    // The test opened this socket itself, and it must stay open until the sender has stopped.
    close(conn.sock);
    close(receiver);
}

// The type-of-service byte of the next datagram that arrives within timeoutMs; -1 for none.
int nextTos(int receiver, int timeoutMs)
{
    if (rtsp::waitReadable(receiver, timeoutMs) != 1)
        return -1;
    uint8_t data[4096];
    // The kernel writes cmsghdr structures into this buffer, so it needs their alignment.
    alignas(cmsghdr) char control[64];
    iovec io{data, sizeof data};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (recvmsg(receiver, &m, 0) <= 0)
        return -1;
    // The type of service arrives as a control message beside the data, and only when IP_RECVTOS
    // is set on the receiver. Without such a message the result is -1, as for a time-out.
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS)
            return *CMSG_DATA(c);
    return -1;
}

TEST_F(SenderTest, TypeOfServiceFollowsTheStoreWhileStreaming)
{
    feedVideo();
    sockaddr_in at{};
    int receiver = loopbackReceiver(&at);
    ASSERT_GE(receiver, 0);
    int on = 1;
    setsockopt(receiver, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);

    // Set before the sender starts, so that its first datagram already carries the value.
    store_.set("tos", "enable", "1");
    store_.set("tos", "priority", "32");
    std::unique_ptr<ClientThread> sender(audio_->createRTPClientThread(1));
    tag_SocketStruct conn;
    conn.sock = socket(AF_INET, SOCK_DGRAM, 0);
    conn.peer = at;
    sender->Initial(kModeUdp, &conn, rtp::kNotInterleaved, 1);
    sender->setClientState(ClientThread::kPlaying);
    EXPECT_EQ(nextTos(receiver, 2000), 32);

    // A changed value reaches the packets of a later frame; turned off, the byte is 0.
    struct Change {
        const char* key;
        const char* value;
        int tos;
    };
    // The order matters: the priority has to change while marking is still on, since after
    // enable=0 the byte stays 0.
    for (const Change& c : {Change{"priority", "184", 184}, Change{"enable", "0", 0}}) {
        SCOPED_TRACE(c.key);
        store_.set("tos", c.key, c.value);
        int tos = -1;
        // Datagrams sent before the change may still be queued with the old value, so up to 20 are
        // read until the new one appears.
        for (int i = 0; i < 20 && tos != c.tos; ++i)
            tos = nextTos(receiver, 2000);
        EXPECT_EQ(tos, c.tos);
    }
    sender->stop();
    close(conn.sock);
    close(receiver);
}

TEST_F(SenderTest, TeardownReturnsWhileTheViewerStopsReading)
{
    feedVideo();
    std::unique_ptr<ClientThread> sender(video_->createRTPClientThread(1));
    Pair pair;
    // Small buffers on both ends fill after a few packets and bring the sender to a standstill
    // quickly.
    int small = 4096;
    setsockopt(pair.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(pair.fd[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    tag_SocketStruct conn;
    conn.sock = pair.fd[0];
    sender->Initial(kModeTcp, &conn, 0, 1);
    sender->setClientState(ClientThread::kPlaying);
    // Nobody reads: the sender fills the buffers and waits for room.
    auto full = [&] {
        // With a zero time-out, poll returns 0 exactly when the socket has no room to write, so
        // this looks at the state without waiting.
        pollfd p = {pair.fd[0], POLLOUT, 0};
        return poll(&p, 1, 0) == 0;
    };
    ASSERT_TRUE(testsupport::eventually(full, std::chrono::seconds(30)));
    // Shows that the sender stopped in the middle of streaming, not that it never began.
    ASSERT_GT(sender->packetCount(), 0u);

    // Well within the time a player waits for the TEARDOWN reply.
    auto start = Clock::now();
    sender->setClientState(ClientThread::kTornDown);
    sender->waitIdle();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // A sender stopped in the middle of a write must not keep the connection's lock, or nothing
    // else could be sent there. try_to_lock tests this without blocking the test.
    std::unique_lock<std::timed_mutex> lock(conn.sendLock, std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
    sender->stop();
}

} // namespace
