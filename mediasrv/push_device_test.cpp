// The whole device (vcodecd, ctlhub, mediasrv of the build tree) in a test
// namespace: the picture rate the frame-rate setting gives over RTSP, live
// MJPEG and PCMU over plain HTTP once the codec type is MJPEG (ffmpeg's
// mpjpeg demuxer is the peer), the viewer limit, the way back to RTSP, and
// talk-back audio reaching the chip's decoder.
#include "bounded_waits.h"
#include "device_under_test.h"
#include "raw_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ChildResult;
using testsupport::eventually;
using testsupport::runChild;

constexpr int kHttpPort = 18380;
constexpr int kRtspPort = 8554;
constexpr char kMjpeg[] = "1,[1,1,(1,2)]";
constexpr char kMpeg4[] = "1,[1,1,(1,1)]";

std::string httpUrl(const std::string& path) { return "http://127.0.0.1:" + std::to_string(kHttpPort) + path; }
std::string rtspUrl() { return "rtsp://127.0.0.1:" + std::to_string(kRtspPort) + "/udpstream"; }

// A raw push viewer: sends the request and reads the reply's head.
class RawViewer {
public:
    RawViewer(const std::string& path, const std::string& cookie = "")
        : fd_(connectFrom("127.0.0.1", "127.0.0.1", kHttpPort))
    {
        std::string request = "GET " + path + " HTTP/1.0\r\n";
        if (!cookie.empty())
            request += "x-sessioncookie: " + cookie + "\r\n";
        request += "\r\n";
        if (fd_ >= 0)
            send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~RawViewer()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    RawViewer(const RawViewer&) = delete;

    // The head, or what came before the connection closed.
    std::string head()
    {
        while (in_.find("\r\n\r\n") == std::string::npos && read(5s)) {
        }
        return in_.substr(0, in_.find("\r\n\r\n") == std::string::npos ? in_.size() : in_.find("\r\n\r\n") + 4);
    }
    std::string cookie()
    {
        const std::string h = head();
        const std::string name = "\r\nx-sessioncookie: ";
        size_t at = h.find(name);
        if (at == std::string::npos)
            return "";
        at += name.size();
        return h.substr(at, h.find("\r\n", at) - at);
    }
    // Reads on until the server closes; true when it did within limit.
    bool closedWithin(std::chrono::milliseconds limit)
    {
        auto end = Clock::now() + limit;
        while (Clock::now() < end)
            if (!read(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())) && closed_)
                return true;
        return false;
    }
    // Reads until at least n bytes have come; false when they did not within limit.
    bool receivedAtLeast(size_t n, std::chrono::milliseconds limit)
    {
        auto end = Clock::now() + limit;
        while (in_.size() < n && Clock::now() < end)
            if (!read(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())) && closed_)
                break;
        return in_.size() >= n;
    }
    const std::string& received() const { return in_; }

private:
    bool read(std::chrono::milliseconds limit)
    {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&p, 1, int(limit.count())) <= 0)
            return false;
        char buf[65536];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        if (in_.size() < 1 << 20)
            in_.append(buf, size_t(n));
        return true;
    }

    int fd_;
    std::string in_;
    bool closed_ = false;
};

// Pictures ffmpeg decoded (lines of its framemd5 output) and what it said.
struct Decoded {
    long pictures = 0;
    int status = -1;
    std::string messages;
};

Decoded decode(const std::vector<std::string>& input, int seconds, testsupport::DeviceUnderTest& device,
               const std::string& name)
{
    const std::string md5 = device.root.file("/var/log/" + name + ".framemd5");
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error"};
    argv.insert(argv.end(), input.begin(), input.end());
    argv.insert(
        argv.end(),
        {"-map", "0:v", "-t", std::to_string(seconds), "-fps_mode", "passthrough", "-y", "-f", "framemd5", md5});
    ChildResult r = runChild(argv, std::chrono::seconds(seconds + 60));
    Decoded d;
    d.status = r.status;
    d.messages = r.err;
    std::istringstream lines(device.root.exists("/var/log/" + name + ".framemd5")
                                 ? device.root.readFile("/var/log/" + name + ".framemd5")
                                 : "");
    for (std::string line; std::getline(lines, line);)
        d.pictures += !line.empty() && line[0] != '#';
    return d;
}

class PushDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device_.start({"vcodecd", "ctlhub", "mediasrv"})) << device_.failure();
        ASSERT_TRUE(eventually([] { return listening(kHttpPort) && listening(kRtspPort); }, 10s))
            << device_.log("mediasrv");
    }

    // One picture a second unless a test asks for more: CI runs several devices at once.
    testsupport::DeviceUnderTest device_{{{"http", "httpport", std::to_string(kHttpPort)},
                                          {"rtsp", "rtspport", std::to_string(kRtspPort)},
                                          {"video", "maxframe", "1"}}};
};

// The frame-rate setting divides the camera's 29.97 pictures a second.
TEST_F(PushDevice, RtspCarriesThePictureRateTheSettingGives)
{
    const struct {
        const char* maxframe;
        long low, high;                            // pictures in 10 s
    } cases[] = {{"5", 270, 301}, {"3", 90, 101}}; // a busy machine may lose a few
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("maxframe ") + c.maxframe);
        ASSERT_TRUE(device_.commit({{"video", "maxframe", c.maxframe}})) << device_.failure();
        const long skippedBefore = device_.picturesSkipped();
        Decoded d = decode({"-rtsp_transport", "tcp", "-i", rtspUrl()}, 10, device_, std::string("rtsp-") + c.maxframe);
        EXPECT_EQ(d.status, 0) << d.messages;
        // Beyond a few, only the pictures the device says it skipped may miss.
        EXPECT_GE(d.pictures + device_.picturesSkipped() - skippedBefore, c.low) << d.messages;
        EXPECT_LE(d.pictures, c.high);
    }
}

TEST_F(PushDevice, MjpegAndPcmuOverHttpThenBackToRtsp)
{
    ASSERT_TRUE(device_.commit({{"video", "codectype", kMjpeg}, {"video", "maxframe", "3"}})) << device_.failure();
    ASSERT_TRUE(device_.waitLive("additional", "streamstatus", "1"))
        << device_.live("additional", "streamstatus") << "\n"
        << device_.log("ctlhub") << device_.log("mediasrv");

    // ffmpeg's multipart JPEG demuxer: 10 s of pictures at the rate set, none
    // broken, none missing but those the device says it skipped.
    const long skippedBefore = device_.picturesSkipped();
    Decoded d = decode({"-use_wallclock_as_timestamps", "1", "-f", "mpjpeg", "-i", httpUrl("/kivo-cgi/mjpeg.cgi")}, 10,
                       device_, "mpjpeg");
    EXPECT_EQ(d.status, 0) << d.messages;
    EXPECT_EQ(d.messages, "") << "no decode error";
    EXPECT_GE(d.pictures + device_.picturesSkipped() - skippedBefore, 90); // 10 a second
    EXPECT_LE(d.pictures, 102);

    // Audio joins the video's pair by its cookie; an unknown cookie gets a pair of its own.
    RawViewer video("/kivo-cgi/mjpeg.cgi");
    const std::string cookie = video.cookie();
    ASSERT_FALSE(cookie.empty()) << video.head();
    RawViewer audio("/kivo-cgi/pcmu.cgi", cookie);
    EXPECT_EQ(audio.cookie(), cookie);
    ASSERT_TRUE(audio.receivedAtLeast(2000, 10s)) << audio.received().size() << " bytes";
    // 40 ms of mu-law behind the 32-byte PES header.
    const std::string partHead = "\r\nContent-Type: audio/basic\r\nContent-Length: 352\r\n\r\n";
    const std::string received = audio.received();
    const size_t part = received.find(partHead);
    ASSERT_NE(part, std::string::npos) << received.substr(0, 300);
    EXPECT_EQ(received.substr(part + partHead.size(), 4), std::string("\0\0\1\xC0", 4));
    RawViewer stranger("/kivo-cgi/pcmu.cgi", "12345_678");
    EXPECT_NE(stranger.cookie(), "");
    EXPECT_NE(stranger.cookie(), cookie);
    EXPECT_NE(stranger.cookie(), "12345_678");

    // Eight more viewers fill the ten pairs; the eleventh is closed without a reply.
    std::vector<std::unique_ptr<RawViewer>> viewers;
    for (int i = 0; i < 8; ++i) {
        viewers.emplace_back(new RawViewer("/kivo-cgi/mjpeg.cgi"));
        ASSERT_FALSE(viewers.back()->cookie().empty()) << "viewer " << i + 3;
    }
    RawViewer eleventh("/kivo-cgi/mjpeg.cgi");
    EXPECT_TRUE(eleventh.closedWithin(5s));
    EXPECT_EQ(eleventh.received(), "");

    // Back to MPEG-4: every push viewer is dropped, the push server hands the
    // codec over ('2', which ctlhub waits for and would log the lack of), and
    // the RTSP server serves again.
    auto switched = Clock::now();
    bool committed = device_.commit({{"video", "codectype", kMpeg4}});
    bool dropped = video.closedWithin(3s) && audio.closedWithin(3s) && stranger.closedWithin(3s);
    for (auto& v : viewers)
        dropped = v->closedWithin(3s) && dropped;
    auto droppedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - switched);
    EXPECT_TRUE(device_.waitLive("additional", "streamstatus", "1"));
    ASSERT_TRUE(committed) << device_.failure();
    EXPECT_TRUE(dropped) << "after " << droppedAfter.count() << " ms";
    EXPECT_EQ(device_.log("ctlhub").find("no streaming server released the codec"), std::string::npos)
        << device_.log("ctlhub");
    RawViewer late("/kivo-cgi/mjpeg.cgi");
    EXPECT_TRUE(late.closedWithin(5s));
    EXPECT_EQ(late.received(), "") << "no push while the codec type is MPEG-4";
    Decoded rtsp = decode({"-rtsp_transport", "tcp", "-i", rtspUrl()}, 2, device_, "rtsp-again");
    EXPECT_EQ(rtsp.status, 0) << rtsp.messages;
    EXPECT_GE(rtsp.pictures, 15);
}

TEST_F(PushDevice, PostedToneReachesTheDecoderByteForByte)
{
    std::string tone;
    for (int i = 0; i < 16000; ++i) // 2 s of a 1 kHz tone, mu-law
        tone += char(i % 8 < 4 ? 0x9F + i % 4 : 0x1F + i % 4);
    device_.root.writeFile("/tmp/tone.ulaw", tone);
    ChildResult posted = runChild({"/usr/bin/curl", "-s", "-i", "--max-time", "30", "-H", "Content-Type: audio/pcmu",
                                   "-H", "Expect:", "--data-binary", "@" + device_.root.file("/tmp/tone.ulaw"),
                                   httpUrl("/kivo-cgi/audiopost.cgi")},
                                  40s);
    EXPECT_EQ(posted.status, 0) << posted.err;
    EXPECT_EQ(posted.out.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_TRUE(eventually([&] { return device_.root.readFile("/var/log/speaker.ulaw").size() >= tone.size(); }, 10s))
        << device_.log("vcodecd");
    EXPECT_TRUE(device_.root.readFile("/var/log/speaker.ulaw") == tone) << "the decoder played what was posted";
    EXPECT_EQ(device_.live("additional", "decoderstart"), "1");
}

} // namespace
