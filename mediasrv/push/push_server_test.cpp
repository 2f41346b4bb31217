// The HTTP push server against rings the test fills and viewers on real
// sockets: the multipart wire format, the pairing by session cookie, the
// viewer limit, the codec-type hand-shake and the give-up of viewers that
// stall or vanish.
#include "mjpeg_server_session.h"

#include "bounded_waits.h"
#include "raw_server.h"
#include "rtsp_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using rtsptest::pesPacket;
using rtsptest::TestRing;
using rtsptest::TestStore;
using testsupport::eventually;

constexpr char kMpeg4[] = "1,[1,1,(1,1)]";
const std::string kBoundary = HTTPClientThread::kBoundary;

int openDescriptors()
{
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d))
        count += e->d_name[0] != '.';
    closedir(d);
    return count - 1; // the directory itself
}

// The value of a header line of head ("" when absent).
std::string headerValue(const std::string& head, const std::string& name)
{
    size_t at = head.find("\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    return head.substr(at, head.find("\r\n", at) - at);
}

bool isNumber(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A session string: seconds and microseconds, "%d_%d".
bool isSessionString(const std::string& text)
{
    size_t sep = text.find('_');
    return sep != std::string::npos && isNumber(text.substr(0, sep)) && isNumber(text.substr(sep + 1));
}

// A picture: JPEG markers around a serial number and filler.
std::vector<uint8_t> picture(uint32_t serial, size_t size)
{
    std::vector<uint8_t> p(size, uint8_t(serial));
    p[0] = 0xFF, p[1] = 0xD8;
    p[2] = uint8_t(serial >> 24), p[3] = uint8_t(serial >> 16), p[4] = uint8_t(serial >> 8), p[5] = uint8_t(serial);
    p[size - 2] = 0xFF, p[size - 1] = 0xD9;
    return p;
}

uint32_t serialOf(const std::string& body)
{
    return uint32_t(uint8_t(body[2])) << 24 | uint32_t(uint8_t(body[3])) << 16 | uint32_t(uint8_t(body[4])) << 8 |
        uint8_t(body[5]);
}

// The client side of one push connection.
class Viewer {
public:
    explicit Viewer(int fd) : fd_(fd) {}
    ~Viewer() { close(); }
    Viewer(Viewer&& o) noexcept : fd_(o.fd_), in_(std::move(o.in_)) { o.fd_ = -1; }

    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // The response head; empty when none came.
    std::string head(milliseconds limit = milliseconds(5000))
    {
        size_t end;
        while ((end = in_.find("\r\n\r\n")) == std::string::npos)
            if (!more(limit))
                return "";
        std::string h = in_.substr(0, end + 4);
        in_.erase(0, end + 4);
        return h;
    }
    std::string cookie(const std::string& head) { return headerValue(head, "x-sessioncookie"); }
    // One part: false when the part's framing is not what the server must send.
    bool part(std::string& type, std::string& body, milliseconds limit = milliseconds(5000))
    {
        size_t end;
        while ((end = in_.find("\r\n\r\n")) == std::string::npos)
            if (!more(limit))
                return false;
        const std::string partHead = in_.substr(0, end + 4);
        type = headerValue(partHead, "Content-Type");
        const std::string lengthText = headerValue(partHead, "Content-Length");
        // Exactly the boundary line and the two header lines.
        if (partHead !=
                "--" + kBoundary + "\r\nContent-Type: " + type + "\r\nContent-Length: " + lengthText + "\r\n\r\n" ||
            !isNumber(lengthText))
            return false;
        size_t length = std::stoul(lengthText);
        while (in_.size() < end + 4 + length + 2)
            if (!more(limit))
                return false;
        body = in_.substr(end + 4, length);
        bool closed = in_.compare(end + 4 + length, 2, "\r\n") == 0;
        in_.erase(0, end + 4 + length + 2);
        return closed;
    }
    // True once the server has closed the connection (reading what still comes).
    bool closedWithin(milliseconds limit)
    {
        auto deadline = steady_clock::now() + limit;
        while (steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[65536];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return true;
        }
        return false;
    }
    std::string received() const { return in_; }

private:
    bool more(milliseconds limit)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, int(limit.count())) <= 0)
            return false;
        char buf[65536];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        in_.append(buf, size_t(n));
        return true;
    }

    int fd_;
    std::string in_;
};

class PushServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_.set("video", "codectype", MJPEGServerSession::kCodecMjpeg);
        store_.set("additional", "streamstatus", "1");
        listener_ = listenLocal("127.0.0.1", &port_);
        ASSERT_GE(listener_, 0);
    }
    void TearDown() override
    {
        server_.reset();
        stopFeeding();
        ::close(listener_);
    }

    void startServer(PushTimeouts timeouts = {})
    {
        timeouts.codecPollMs = 20;
        PushRings rings;
        rings.video = [this] { return new FrameRing(videoMemory(), video_.semId(), media::kVideoMaxFrameSize); };
        rings.audio = [this] { return new FrameRing(audioMemory(), audio_.semId(), media::kAudioMaxFrameSize); };
        server_.reset(new MJPEGServerSession(rings, timeouts));
        ASSERT_EQ(server_->Initial(), 1);
        ASSERT_TRUE(eventually([&] { return server_->accepting(); }));
    }

    // Pictures of pictureSize bytes every periodUs and a 352-byte audio packet every 10 ms.
    void startFeeding(size_t pictureSize = 6000, int periodUs = 10000)
    {
        feeding_ = true;
        feeder_ = std::thread([this, pictureSize, periodUs] {
            uint32_t serial = 0;
            auto next = steady_clock::now(), nextAudio = next;
            while (feeding_) {
                video_.write(pesPacket(media::kStreamMjpeg, serial * 3000, picture(serial, pictureSize)), serial,
                             media::kFrameKindVideo, media::kPictureCodeKey);
                if (steady_clock::now() >= nextAudio) {
                    audio_.write(pesPacket(media::kStreamAudio, serial * 3000, std::vector<uint8_t>(320, 0xFF)), serial,
                                 1, 0);
                    nextAudio += milliseconds(10);
                }
                ++serial;
                next += microseconds(periodUs);
                std::this_thread::sleep_until(next);
            }
        });
    }
    void stopFeeding()
    {
        feeding_ = false;
        if (feeder_.joinable())
            feeder_.join();
    }

    // A viewer connected and registered; result the server's answer. A
    // connection the server refuses is closed, as the web server does.
    Viewer connectViewer(int kind, const char* cookie, int* result, int receiveBuffer = 0)
    {
        int client = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            setsockopt(client, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        int accepted = acceptWithin(listener_, 5000);
        *result = server_->RegisterClient(kind, accepted, cookie);
        if (*result <= 0)
            ::close(accepted);
        return Viewer(client);
    }

    void* videoMemory() { return video_.ring()->header(); }
    void* audioMemory() { return audio_.ring()->header(); }

    TestStore store_;
    TestRing video_{media::kVideoMaxFrameSize};
    TestRing audio_{media::kAudioMaxFrameSize};
    std::unique_ptr<MJPEGServerSession> server_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> feeding_{false};
    std::thread feeder_;
};

TEST_F(PushServer, PartsCarryWholePicturesAndAudioJoinsItsVideoByCookie)
{
    startServer();
    startFeeding();
    int taken = 0;
    Viewer video = connectViewer(MJPEGClientThreadPair::kVideo, nullptr, &taken);
    ASSERT_EQ(taken, 1);
    std::string head = video.head();
    EXPECT_EQ(head.substr(0, head.find("x-sessioncookie")),
              "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + kBoundary + "\r\n");
    std::string cookie = video.cookie(head);
    EXPECT_TRUE(isSessionString(cookie)) << cookie;

    // Whole pictures, without their PES header, in the order written.
    uint32_t previous = 0;
    for (int i = 0; i < 5; ++i) {
        std::string type, body;
        ASSERT_TRUE(video.part(type, body)) << "part " << i << ": " << video.received().substr(0, 200);
        EXPECT_EQ(type, "image/jpeg");
        ASSERT_EQ(body.size(), 6000u);
        std::vector<uint8_t> expected = picture(serialOf(body), 6000);
        EXPECT_EQ(body, std::string(expected.begin(), expected.end()));
        if (i > 0) {
            EXPECT_GT(serialOf(body), previous);
        }
        previous = serialOf(body);
    }

    Viewer audio = connectViewer(MJPEGClientThreadPair::kAudio, cookie.c_str(), &taken);
    ASSERT_EQ(taken, 1);
    EXPECT_EQ(audio.cookie(audio.head()), cookie) << "the same pair";
    std::string type, body;
    ASSERT_TRUE(audio.part(type, body));
    EXPECT_EQ(type, "audio/basic");
    EXPECT_EQ(body.size(), 352u) << "the whole PES packet, header included";
    EXPECT_EQ(body.substr(0, 4), std::string("\0\0\1\xC0", 4));

    // An unknown cookie, or a second video connection of the same pair: a new pair.
    for (const char* other : {"1_2", cookie.c_str()}) {
        Viewer next = connectViewer(MJPEGClientThreadPair::kVideo, other, &taken);
        ASSERT_EQ(taken, 1);
        std::string nextCookie = next.cookie(next.head());
        EXPECT_TRUE(isSessionString(nextCookie)) << nextCookie;
        EXPECT_NE(nextCookie, cookie);
        EXPECT_NE(nextCookie, other);
    }
}

TEST_F(PushServer, EleventhViewerIsRefusedAndTheTenGoOn)
{
    startServer();
    startFeeding();
    std::vector<Viewer> viewers;
    for (int i = 0; i < MJPEGServerSession::kPairs; ++i) {
        int taken = 0;
        viewers.push_back(connectViewer(MJPEGClientThreadPair::kVideo, nullptr, &taken));
        ASSERT_EQ(taken, 1) << "viewer " << i;
        ASSERT_FALSE(viewers.back().head().empty());
    }
    int taken = 1;
    Viewer eleventh = connectViewer(MJPEGClientThreadPair::kVideo, nullptr, &taken);
    EXPECT_EQ(taken, 0);
    EXPECT_TRUE(eleventh.closedWithin(milliseconds(5000)));
    EXPECT_EQ(eleventh.received(), "") << "closed without a reply";
    for (Viewer& v : viewers) {
        std::string type, body;
        EXPECT_TRUE(v.part(type, body));
    }
    // A pair is free again once its viewer has gone.
    viewers.front().close();
    EXPECT_TRUE(eventually(
        [&] {
            Viewer again = connectViewer(MJPEGClientThreadPair::kVideo, nullptr, &taken);
            return taken == 1;
        },
        milliseconds(10000)));
}

TEST_F(PushServer, LosingTheMjpegCodecDropsEveryViewerAndGainingItWaitsForTheHandShake)
{
    startServer();
    startFeeding();
    std::vector<Viewer> viewers;
    for (int kind : {0, 1, 0}) {
        int taken = 0;
        viewers.push_back(connectViewer(kind, nullptr, &taken));
        ASSERT_EQ(taken, 1);
        ASSERT_FALSE(viewers.back().head().empty());
    }
    store_.set("video", "codectype", kMpeg4);
    for (Viewer& v : viewers)
        EXPECT_TRUE(v.closedWithin(milliseconds(3000)));
    EXPECT_TRUE(eventually([&] { return store_.get("additional", "streamstatus") == "2"; }));
    int taken = 1;
    Viewer refused = connectViewer(MJPEGClientThreadPair::kVideo, nullptr, &taken);
    EXPECT_EQ(taken, 0);

    // Back to MJPEG: nothing until ctlhub has written '0'.
    store_.set("video", "codectype", MJPEGServerSession::kCodecMjpeg);
    std::this_thread::sleep_for(milliseconds(200)); // ten looks at the codec type
    EXPECT_EQ(store_.get("additional", "streamstatus"), "2");
    EXPECT_FALSE(server_->accepting());
    store_.set("additional", "streamstatus", "0");
    EXPECT_TRUE(eventually([&] { return store_.get("additional", "streamstatus") == "1"; }));
    EXPECT_TRUE(server_->accepting());
    // A hand-shake ctlhub ends late (the server took the boot value '0' for its
    // go-ahead) leaves the flag saying who serves.
    store_.set("additional", "streamstatus", "0");
    EXPECT_TRUE(eventually([&] { return store_.get("additional", "streamstatus") == "1"; }));
    Viewer back = connectViewer(MJPEGClientThreadPair::kVideo, nullptr, &taken);
    EXPECT_EQ(taken, 1);
    std::string type, body;
    EXPECT_FALSE(back.head().empty());
    EXPECT_TRUE(back.part(type, body));
}

// 100 viewers in waves: in each, half stop reading and half vanish; the pairs
// are full, so some are refused. Once the writers have given up, every
// descriptor the server was handed is closed.
TEST_F(PushServer, StalledAndVanishedViewersLeaveNoDescriptorBehind)
{
    PushTimeouts quick;
    quick.waitSliceMs = 50;
    quick.stallSlices = 4;
    startServer(quick);
    startFeeding(60000, 5000);
    const int baseline = openDescriptors();
    int viewersSoFar = 0;
    for (int wave = 0; viewersSoFar < 100; ++wave) {
        SCOPED_TRACE("wave " + std::to_string(wave));
        std::vector<Viewer> stalled;
        for (int i = 0; i < 12 && viewersSoFar < 100; ++i, ++viewersSoFar) {
            int taken = 0;
            Viewer v = connectViewer(i % 2, nullptr, &taken, 4096);
            if (i % 2 == 0)
                stalled.push_back(std::move(v)); // never reads
        }
        // Only the stalled viewers' own sockets stay open.
        const int expected = baseline + int(stalled.size());
        EXPECT_TRUE(eventually([&] { return openDescriptors() == expected; }, milliseconds(15000)))
            << openDescriptors() << " descriptors, " << expected << " expected";
    }
    EXPECT_EQ(openDescriptors(), baseline);
    // The pairs serve new viewers again.
    int taken = 0;
    Viewer fresh = connectViewer(MJPEGClientThreadPair::kVideo, nullptr, &taken);
    EXPECT_EQ(taken, 1);
    EXPECT_FALSE(fresh.head().empty());
}

} // namespace
