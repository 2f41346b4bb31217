// The whole device against clients that hold its pools: RTSP-over-HTTP GETs
// that never get their POST, under the board's descriptor limit, and RTSP
// connections that never speak.
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"
#include "raw_server.h"
#include "text_search.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

constexpr uint16_t kHttpPort = 8080;
constexpr uint16_t kRtspPort = 8554;
constexpr rlim_t kBoardDescriptors = 1024;

int connectLocal(uint16_t port) { return connectFrom("127.0.0.1", "127.0.0.1", port); }

// Sends a request from source (an address of lo) and reads until the peer
// closes or 5 s pass.
std::string exchange(uint16_t port, const std::string& request, const char* source = "127.0.0.1")
{
    int fd = connectFrom(source, "127.0.0.1", port);
    if (fd < 0)
        return "";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 5000) > 0) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        reply.append(buf, size_t(n));
        if (reply.find("\r\n\r\n") != std::string::npos && port == kRtspPort)
            break;
    }
    close(fd);
    return reply;
}

std::string firstLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

bool webAnswers(const char* source = "127.0.0.1")
{
    return firstLine(exchange(kHttpPort, "GET /kivo-cgi/getparam.cgi?system_hostname HTTP/1.0\r\n\r\n", source)) ==
        "HTTP/1.0 200 OK";
}

bool rtspAnswers()
{
    return firstLine(exchange(kRtspPort, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n")) == "RTSP/1.0 200 OK";
}

size_t lineCount(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

class HostileClients : public ::testing::Test {
protected:
    // The device with the board's descriptor limit; this test keeps its own.
    void SetUp() override
    {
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

    void TearDown() override
    {
        for (int fd : held_)
            close(fd);
    }

    testsupport::DeviceUnderTest device_;
    std::vector<int> held_;
};

// More tunnel GETs than the device has descriptors, held and then released:
// the web server and RTSP answer again within seconds and the log stays short.
TEST_F(HostileClients, HeldTunnelGetsDoNotTakeTheDeviceDown)
{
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
    for (int fd : held_)
        close(fd);
    held_.clear();

    auto released = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([] { return webAnswers() && rtspAnswers(); }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - released, 10s);
    EXPECT_TRUE(device_.running("mediasrv"));
    std::string log = device_.log("mediasrv");
    EXPECT_LT(lineCount(log) - logBefore, 20u) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

// 32 slow HTTP clients from one address, each sending a request head it never
// finishes and reconnecting as soon as it is dropped: requests from another
// address are still answered.
TEST_F(HostileClients, SlowWebClientsFromOneAddressDoNotShutOutOthers)
{
    constexpr size_t kSlowClients = 32;
    std::atomic<bool> stop{false};
    std::atomic<int> reconnects{0};
    std::thread slow([&] {
        std::vector<pollfd> held;
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (!stop && std::chrono::steady_clock::now() < end) {
            while (held.size() < kSlowClients) {
                int fd = connectFrom("127.0.0.2", "127.0.0.1", kHttpPort);
                if (fd < 0)
                    break;
                send(fd, "GET / HTTP/1.0\r\n", 16, MSG_NOSIGNAL);
                held.push_back({fd, POLLIN, 0});
                ++reconnects;
            }
            if (poll(held.data(), held.size(), 100) <= 0)
                continue;
            for (pollfd& p : held) {
                char buf[512];
                if (p.revents != 0 && recv(p.fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
                    close(p.fd);
                    p.fd = -1;
                }
            }
            held.erase(std::remove_if(held.begin(), held.end(), [](const pollfd& p) { return p.fd < 0; }), held.end());
        }
        for (pollfd& p : held)
            close(p.fd);
    });
    // The slow clients have taken what the server gives them and have been
    // dropped and come back at least once.
    EXPECT_TRUE(eventually([&] { return reconnects > int(2 * kSlowClients); }, 30s));
    int answered = 0;
    for (int n = 0; n < 15; ++n)
        answered += webAnswers("127.0.0.3") ? 1 : 0;
    stop = true;
    slow.join();
    EXPECT_EQ(answered, 15);
}

// The video codec ffprobe finds at url over transport ("" when it gets nothing).
std::string probeVideoCodec(const std::string& url, const std::string& transport)
{
    testsupport::ChildResult r =
        testsupport::runChild({"ffprobe", "-v", "error", "-rtsp_transport", transport, "-select_streams", "v:0",
                               "-show_entries", "stream=codec_name", "-of", "csv=p=0", url},
                              60s);
    return r.out.substr(0, r.out.find('\n'));
}

const std::string kRtspUrl = "rtsp://127.0.0.1:" + std::to_string(kRtspPort) + "/udpstream";

// mediasrv's line for a held control session that made room for a newcomer.
// A player let in by it came in at once; without it, the player would have
// waited for a holder's 30 s set-up time to run out.
size_t sessionsGivenWay(const std::string& log) { return testsupport::occurrences(log, "without playing gives way"); }

// Twelve connections that never speak: the two beyond the ten control
// sessions and then a real player each take a holder's place.
TEST_F(HostileClients, IdleRtspConnectionsDoNotKeepAPlayerOut)
{
    for (int n = 0; n < 12; ++n)
        held_.push_back(connectLocal(kRtspPort));
    ASSERT_TRUE(eventually([&] { return sessionsGivenWay(device_.log("mediasrv")) == 2; }, 20s))
        << device_.log("mediasrv");
    EXPECT_EQ(probeVideoCodec(kRtspUrl, "tcp"), "mpeg4");
    EXPECT_EQ(sessionsGivenWay(device_.log("mediasrv")), 3u) << device_.log("mediasrv");
}

// Ten clients that ask OPTIONS and keep their connections hold every control
// session; a player over UDP, TCP or the HTTP tunnel still gets in at once.
TEST_F(HostileClients, RtspClientsThatNeverPlayDoNotKeepAPlayerOut)
{
    const std::string tunnelUrl = "rtsp://127.0.0.1:" + std::to_string(kHttpPort) + "/kivo-cgi/udpstream";
    const struct {
        const char* transport;
        std::string url;
    } cases[] = {{"udp", kRtspUrl}, {"tcp", kRtspUrl}, {"http", tunnelUrl}};
    const std::string options = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    for (const auto& c : cases) {
        for (int fd : held_)
            close(fd);
        held_.clear();
        for (int n = 0; n < 10; ++n) {
            int fd = connectLocal(kRtspPort);
            ASSERT_GE(fd, 0);
            held_.push_back(fd);
            send(fd, options.data(), options.size(), MSG_NOSIGNAL);
            char reply[256] = {};
            pollfd p{fd, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 5000), 1) << c.transport << " holder " << n;
            ASSERT_GT(recv(fd, reply, sizeof reply - 1, 0), 0) << c.transport << " holder " << n;
            ASSERT_EQ(firstLine(reply), "RTSP/1.0 200 OK") << c.transport << " holder " << n;
        }
        const size_t givenWay = sessionsGivenWay(device_.log("mediasrv"));
        EXPECT_EQ(probeVideoCodec(c.url, c.transport), "mpeg4") << c.transport;
        EXPECT_EQ(sessionsGivenWay(device_.log("mediasrv")), givenWay + 1) << c.transport << "\n"
                                                                           << device_.log("mediasrv");
    }
}

} // namespace
