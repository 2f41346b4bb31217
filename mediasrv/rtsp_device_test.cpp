// The device as a viewer meets it: vcodecd, ctlhub and mediasrv of the build
// tree, and ffmpeg reading about ten seconds of the live stream over UDP, over
// interleaved TCP and tunnelled in HTTP through the web server's port,
// decoding every picture; with an admin password, Digest logins.
#include "test_device.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr int kHttpPort = 18280;
constexpr int kRtspPort = 8554;
constexpr int kSeconds = 10;

struct Reading {
    int status = -1;
    std::string messages;      // ffmpeg's errors and warnings
    std::vector<long> pts;     // of each decoded picture
    std::vector<long> sizes;
};

class LiveStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device_.startHub()) << device_.failure();
        ASSERT_TRUE(device_.startMediaServer()) << device_.failure();
        ASSERT_TRUE(eventually([] { return listening(kRtspPort) && listening(kHttpPort); }, 10s))
            << device_.log("mediasrv");
    }

    // ffmpeg decodes kSeconds of video from url over transport; the picture
    // list is ffmpeg's framemd5 of the decoded pictures.
    Reading read(const std::string& url, const std::string& transport)
    {
        const std::string md5 = device_.root.file("/var/log/pictures-" + transport + ".framemd5");
        unlink(md5.c_str());
        Reading r;
        r.status = runHostProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "warning", "-rtsp_transport", transport, "-i",
                                   url, "-map", "0:v", "-t", std::to_string(kSeconds), "-fps_mode", "passthrough",
                                   "-y", "-f", "framemd5", md5},
                                  60s, &r.messages);
        std::istringstream in(device_.root.exists("/var/log/pictures-" + transport + ".framemd5")
                                  ? device_.root.readFile("/var/log/pictures-" + transport + ".framemd5")
                                  : std::string());
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            // stream, dts, pts, duration, size, hash
            std::istringstream fields(line);
            std::string stream, dts, pts, duration, size;
            std::getline(fields, stream, ',');
            std::getline(fields, dts, ',');
            std::getline(fields, pts, ',');
            std::getline(fields, duration, ',');
            std::getline(fields, size, ',');
            r.pts.push_back(std::stol(pts));
            r.sizes.push_back(std::stol(size));
        }
        return r;
    }

    // Every picture of kSeconds decoded without a message, whole 720x480
    // pictures, none missing between the first and the last.
    void expectEveryPicture(const Reading& r)
    {
        EXPECT_EQ(r.status, 0) << r.messages;
        EXPECT_EQ(r.messages, "");
        ASSERT_GE(r.pts.size(), size_t(kSeconds * 25)) << device_.log("mediasrv");
        for (long size : r.sizes)
            ASSERT_EQ(size, 720 * 480 * 3 / 2);
        long step = r.pts[1] - r.pts[0];
        ASSERT_GT(step, 0);
        for (size_t i = 1; i < r.pts.size(); ++i)
            ASSERT_EQ(r.pts[i] - r.pts[i - 1], step) << "picture " << i << " of " << r.pts.size();
    }

    static std::string rtspUrl(const std::string& credentials = "")
    {
        return "rtsp://" + credentials + "127.0.0.1:" + std::to_string(kRtspPort) + "/udpstream";
    }

    TestDevice device_{{{"http", "httpport", std::to_string(kHttpPort)},
                        {"rtsp", "rtspport", std::to_string(kRtspPort)},
                        {"video", "maxframe", "1"},  // 30 pictures a second
                        {"system", "serialnumber", "Q8-00042"}}};
};

TEST_F(LiveStream, FfmpegDecodesEveryPictureOverUdpTcpAndTheHttpTunnel)
{
    struct Case {
        const char* transport;
        std::string url;
    };
    const Case cases[] = {
        {"udp", rtspUrl()},
        {"tcp", rtspUrl()},
        {"http", "rtsp://127.0.0.1:" + std::to_string(kHttpPort) + "/kivo-cgi/udpstream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transport);
        expectEveryPicture(read(c.url, c.transport));
    }

    // With an admin password the stream asks for a Digest login.
    device_.setLive("security", "userpass01", "Adm1nPass");
    Reading refused = read(rtspUrl("admin:wrongpass@"), "tcp");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.messages.find("401"), std::string::npos) << refused.messages;
    EXPECT_TRUE(refused.pts.empty());
    expectEveryPicture(read(rtspUrl("admin:Adm1nPass@"), "tcp"));
}

} // namespace
