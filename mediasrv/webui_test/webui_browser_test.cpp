// The web pages in headless Chromium against ctlhub and mediasrv of the build
// tree: webui_browser.py logs in, opens every page, changes settings through
// the pages and reads them back; here the changes are checked where the device
// keeps them.
#include "child_process.h"
#include "device_under_test.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr int kHttpPort = 18280;
constexpr char kAdminPassword[] = "Secret123x";

TEST(WebPagesInABrowser, ShowAndChangeTheSettings)
{
    testsupport::DeviceUnderTest device({{"http", "httpport", std::to_string(kHttpPort)},
                                         {"security", "userpass01", kAdminPassword}});
    ASSERT_TRUE(device.start({"vcodecd", "ctlhub", "mediasrv"})) << device.failure();

    testsupport::ChildResult browser = testsupport::runChild(
        {"/usr/bin/python3", sourceDir() + "/mediasrv/webui_test/webui_browser.py", std::to_string(kHttpPort), "admin",
         kAdminPassword},
        240s);
    const std::string output = browser.out + browser.err;
    EXPECT_EQ(browser.status, 0) << output << "\nmediasrv:\n" << device.log("mediasrv");

    // Applied by ctlhub and saved in the INI file.
    EXPECT_EQ(device.live("system", "hostname"), "Browser Test 1");
    EXPECT_EQ(device.saved("system", "hostname"), "Browser Test 1");
    EXPECT_EQ(device.saved("video", "size"), "3");
    EXPECT_EQ(device.saved("video", "maxframe"), "2");
    // The refused address changed nothing.
    EXPECT_EQ(device.saved("network", "ipaddress"), "192.168.127.100");
    // The password was never part of a page.
    EXPECT_EQ(output.find(kAdminPassword), std::string::npos);
}

} // namespace
