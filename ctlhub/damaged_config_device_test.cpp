// The whole device booted again over a damaged configuration file: the users
// and passwords of the last good file still guard the web pages and the
// stream, and the damage is logged.
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"
#include "raw_server.h"
#include "text_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

// Both ports are above 1023, so the servers can bind them without root rights.
constexpr int kHttpPort = 8080;
constexpr int kRtspPort = 8554;
constexpr char kPassword[] = "Adm1nPass";
constexpr char kLiveFile[] = "/inilog/sys_config.ini";
constexpr char kSystemLog[] = "/inilog/syslog.dat";
constexpr char kDamageLogged[] = "the last good copy is used";
const std::vector<std::string> kPrograms = {"vcodecd", "ctlhub", "mediasrv"};

// The status code of a getparam request, with Digest credentials when login is set.
std::string webStatus(const std::string& login = "")
{
    // With -w curl prints only the status code, and 000 when no connection was made, so a server
    // that is still starting just fails the comparison. Its limit of 10 seconds ends it before
    // runChild's 15.
    std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", "10"};
    if (!login.empty())
        argv.insert(argv.end(), {"--digest", "-u", login});
    argv.push_back("http://127.0.0.1:" + std::to_string(kHttpPort) + "/kivo-cgi/getparam.cgi?system_hostname");
    return testsupport::runChild(argv, 15s).out;
}

// The status line of a DESCRIBE without credentials.
std::string describeStatus()
{
    int fd = connectFrom("127.0.0.1", "127.0.0.1", kRtspPort);
    // A refused connection gives an empty line, so the caller's eventually asks again while the
    // stream server starts.
    if (fd < 0)
        return "";
    RawConnection c(fd);
    c.send("DESCRIBE rtsp://127.0.0.1:" + std::to_string(kRtspPort) + "/udpstream RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    std::string line = c.readLine();
    return line.substr(0, line.find_first_of("\r\n"));
}

TEST(DamagedConfig, LastGoodUsersStillGuardWebAndStream)
{
    testsupport::DeviceUnderTest device({{"http", "httpport", std::to_string(kHttpPort)},
                                         {"rtsp", "rtspport", std::to_string(kRtspPort)},
                                         {"security", "userpass01", kPassword}});
    ASSERT_TRUE(device.start(kPrograms)) << device.failure();
    ASSERT_TRUE(eventually([] { return webStatus() == "401"; }, 20s)) << device.log("mediasrv");
    const std::string good = device.root.readFile(kLiveFile);
    // The key and its equals sign are 11 characters, so a cut at password + 12 keeps just the
    // first character of the value.
    const size_t password = good.find("userpass01=");
    ASSERT_NE(password, std::string::npos);

    struct Damage {
        const char* what;
        std::string text;
    };
    const Damage damages[] = {
        {"cut inside [security]", good.substr(0, password + 12)},
        {"emptied", ""},
        {"cut to half", good.substr(0, good.size() / 2)},
    };
    for (const Damage& d : damages) {
        // All programs are down before the file is replaced, so the damage is met at boot. They
        // stop in the reverse of their start order.
        for (auto p = kPrograms.rbegin(); p != kPrograms.rend(); ++p)
            device.stop(*p);
        // The system log carries over from round to round, so each round counts from its own
        // starting number and expects exactly one more.
        const size_t logged = testsupport::occurrences(device.root.readFile(kSystemLog), kDamageLogged);
        device.root.writeFile(kLiveFile, d.text);
        ASSERT_TRUE(device.start(kPrograms)) << d.what << ": " << device.failure();

        EXPECT_TRUE(eventually([] { return webStatus() == "401"; }, 20s)) << d.what << ": " << webStatus();
        EXPECT_EQ(webStatus(std::string("admin:") + kPassword), "200") << d.what;
        // The stream server may come up later than the web pages, so it gets its own wait.
        EXPECT_TRUE(eventually([] { return describeStatus() == "RTSP/1.0 401 Unauthorized"; }, 20s))
            << d.what << ": " << describeStatus();
        EXPECT_EQ(testsupport::occurrences(device.root.readFile(kSystemLog), kDamageLogged), logged + 1) << d.what;
        // The boot must also have put back the live file byte for byte, not only have used the
        // good copy in memory.
        EXPECT_EQ(device.root.readFile(kLiveFile), good) << d.what;
    }
}

} // namespace
