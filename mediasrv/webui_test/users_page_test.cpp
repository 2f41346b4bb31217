// The administrator's password set, used and removed on the Users page in
// headless Chromium (users_page.py), and after each step what an anonymous
// client gets from the web server and the RTSP server: both follow the first
// user's password only.
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"
#include "web_test_client.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr int kHttpPort = 18284;
constexpr int kRtspPort = 18554;
constexpr char kAdminPassword[] = "Secret123x";

std::string anonymousRtspStatus()
{
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(kRtspPort) + "/udpstream";
    std::string reply = webtest::rawExchange(kRtspPort, "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    return reply.substr(0, reply.find("\r\n"));
}

TEST(UsersPageInABrowser, SetUseAndRemoveTheAdministratorPassword)
{
    testsupport::DeviceUnderTest device({{"http", "httpport", std::to_string(kHttpPort)},
                                         {"rtsp", "rtspport", std::to_string(kRtspPort)},
                                         {"security", "username02", "viewer"},
                                         {"security", "userpass02", "ViewPass1"},
                                         {"security", "userattr02", "talk"},
                                         {"video", "maxframe", "1"}});
    ASSERT_TRUE(device.start({"vcodecd", "ctlhub", "mediasrv"})) << device.failure();

    struct Step {
        const char* what;
        const char* action; // users_page.py's, or nullptr
        const char* userpass01;
        const char *web, *rtsp; // the anonymous answers
    };
    const Step steps[] = {
        {"only the second user has a password", nullptr, "", "200", "RTSP/1.0 200 OK"},
        {"set on the Users page", "set", kAdminPassword, "401", "RTSP/1.0 401 Unauthorized"},
        {"removed on the Users page", "remove", "", "200", "RTSP/1.0 200 OK"},
    };
    for (const Step& s : steps) {
        if (s.action) {
            testsupport::ChildResult r =
                testsupport::runChild({"/usr/bin/python3", "-B", sourceDir() + "/mediasrv/webui_test/users_page.py",
                                       s.action, std::to_string(kHttpPort), kAdminPassword},
                                      120s);
            EXPECT_EQ(r.status, 0) << s.what << "\n" << r.out << r.err << "\nmediasrv:\n" << device.log("mediasrv");
        }
        EXPECT_TRUE(
            testsupport::eventually([&] { return device.saved("security", "userpass01") == s.userpass01; }, 10s))
            << s.what;
        EXPECT_EQ(webtest::statusOf(kHttpPort, "/mainviewer.asp"), s.web) << s.what;
        EXPECT_EQ(webtest::statusOf(kHttpPort, "/kivo-cgi/getparam.cgi?system_hostname"), s.web) << s.what;
        EXPECT_EQ(anonymousRtspStatus(), s.rtsp) << s.what;
        EXPECT_EQ(device.saved("security", "userpass02"), "ViewPass1") << s.what;
    }
}

} // namespace
