// The diagnosis and system parameter pages in headless Chromium against
// ctlhub and mediasrv of the build tree (config_file_browser.py): a file chosen
// in the import form is applied, a file with a refused value changes nothing.
#include "child_process.h"
#include "device_under_test.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr int kHttpPort = 18281;
constexpr char kAdminPassword[] = "Secret123x";

TEST(ConfigFilePagesInABrowser, ReportAndImport)
{
    testsupport::DeviceUnderTest device({{"http", "httpport", std::to_string(kHttpPort)},
                                         {"security", "userpass01", kAdminPassword},
                                         {"system", "hostname", "Browser <Gate>"},
                                         {"video", "maxframe", "1"}});
    ASSERT_TRUE(device.start({"vcodecd", "ctlhub", "mediasrv"})) << device.failure();
    device.root.writeFile("/upload/good.ini", "[system]\nlocation=From the browser\n");
    device.root.writeFile("/upload/bad.ini", "[system]\ncontact=Never\n[video]\nsize=9\n");

    testsupport::ChildResult browser =
        testsupport::runChild({"/usr/bin/python3", sourceDir() + "/mediasrv/webui_test/config_file_browser.py",
                               std::to_string(kHttpPort), "admin", kAdminPassword, "Browser <Gate>",
                               device.root.file("/upload/good.ini"), device.root.file("/upload/bad.ini")},
                              180s);
    EXPECT_EQ(browser.status, 0) << browser.out << browser.err << "\nmediasrv:\n" << device.log("mediasrv");

    EXPECT_TRUE(device.waitLive("system", "location", "From the browser"));
    EXPECT_EQ(device.live("system", "contact"), "");
    EXPECT_EQ(device.saved("system", "contact"), "");
}

} // namespace
