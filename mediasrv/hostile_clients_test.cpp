// The whole device against clients that hold its pools: RTSP-over-HTTP GETs
// that never get their POST, under the board's descriptor limit, and RTSP
// connections that never speak.
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"
#include "raw_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

constexpr uint16_t kHttpPort = 8080;
constexpr uint16_t kRtspPort = 8554;
constexpr rlim_t kBoardDescriptors = 1024;

int connectLocal(uint16_t port) { return connectFrom("127.0.0.1", "127.0.0.1", port); }

// Sends a request and reads until the peer closes or 5 s pass.
std::string exchange(uint16_t port, const std::string& request) {
    int fd = connectLocal(port);
    if (fd < 0) return "";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 5000) > 0) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, size_t(n));
        if (reply.find("\r\n\r\n") != std::string::npos && port == kRtspPort) break;
    }
    close(fd);
    return reply;
}

std::string firstLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

bool webAnswers() {
    return firstLine(exchange(kHttpPort, "GET /kivo-cgi/getparam.cgi?system_hostname HTTP/1.0\r\n\r\n")) ==
           "HTTP/1.0 200 OK";
}

bool rtspAnswers() {
    return firstLine(exchange(kRtspPort, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n")) == "RTSP/1.0 200 OK";
}

size_t lineCount(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

class HostileClients : public ::testing::Test {
protected:
    // The device with the board's descriptor limit; this test keeps its own.
    void SetUp() override {
        ASSERT_EQ(device_.failure(), "");
        rlimit own{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
        ASSERT_GT(own.rlim_max, kBoardDescriptors + 200) << "the test needs more descriptors than the device";
        rlimit board = own;
        board.rlim_cur = kBoardDescriptors;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &board), 0);
        bool started = device_.start({"vcodecd", "ctlhub", "mediasrv"});
        own.rlim_cur = own.rlim_max;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
        ASSERT_TRUE(started) << device_.failure();
        ASSERT_TRUE(eventually([] { return webAnswers() && rtspAnswers(); }, 20s));
    }

    void TearDown() override {
        for (int fd : held_) close(fd);
    }

    testsupport::DeviceUnderTest device_;
    std::vector<int> held_;
};

// More tunnel GETs than the device has descriptors, held and then released:
// the web server and RTSP answer again within seconds and the log stays short.
TEST_F(HostileClients, HeldTunnelGetsDoNotTakeTheDeviceDown) {
    const size_t logBefore = lineCount(device_.log("mediasrv"));
    // Each GET is sent once the one before it has its reply head (or was
    // closed): the device has taken every one in. Three unanswered in a row:
    // the device no longer takes any.
    int unanswered = 0;
    for (int n = 0; n < 1100 && unanswered < 3; ++n) {
        int fd = connectLocal(kHttpPort);
        if (fd < 0) {
            ++unanswered;
            continue;
        }
        std::string get = "GET /kivo-cgi/udpstream HTTP/1.0\r\nx-sessioncookie: held" + std::to_string(n) +
                          "\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n";
        send(fd, get.data(), get.size(), MSG_NOSIGNAL);
        held_.push_back(fd);
        pollfd p{fd, POLLIN, 0};
        unanswered = poll(&p, 1, 2000) > 0 ? 0 : unanswered + 1;
    }
    EXPECT_EQ(unanswered, 0) << "after " << held_.size() << " GETs";
    // While they are held, the device still serves.
    EXPECT_TRUE(eventually([] { return webAnswers(); }, 15s));
    EXPECT_TRUE(eventually([] { return rtspAnswers(); }, 15s));
    for (int fd : held_) close(fd);
    held_.clear();

    auto released = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([] { return webAnswers() && rtspAnswers(); }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - released, 10s);
    EXPECT_TRUE(device_.running("mediasrv"));
    std::string log = device_.log("mediasrv");
    EXPECT_LT(lineCount(log) - logBefore, 20u) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

// Twelve connections that never speak keep a real player out for seconds only.
TEST_F(HostileClients, IdleRtspConnectionsDoNotKeepAPlayerOut) {
    for (int n = 0; n < 12; ++n) held_.push_back(connectLocal(kRtspPort));
    auto start = std::chrono::steady_clock::now();
    std::string codec;
    EXPECT_TRUE(eventually(
        [&] {
            testsupport::ChildResult r = testsupport::runChild(
                {"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0", "-show_entries",
                 "stream=codec_name", "-of", "csv=p=0", "rtsp://127.0.0.1:" + std::to_string(kRtspPort) + "/udpstream"},
                20s);
            codec = r.out.substr(0, r.out.find('\n'));
            return codec == "mpeg4";
        },
        40s));
    EXPECT_EQ(codec, "mpeg4");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 25s);
}

} // namespace
