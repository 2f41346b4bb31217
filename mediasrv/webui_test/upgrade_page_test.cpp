// The firmware upgrade page in headless Chromium against the device of the
// build tree: a package from fwpack is uploaded, the page shows the progress
// to its end (upgrade_page.py), the image is in flash and the device asks
// for its restart.
#include "bounded_waits.h"
#include "device_under_test.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr int kHttpPort = 18282;
constexpr char kAdminPassword[] = "Secret123x";

TEST(UpgradePageInABrowser, UploadsThePackageAndShowsTheProgressToTheEnd)
{
    testsupport::DeviceUnderTest device({{"http", "httpport", std::to_string(kHttpPort)},
                                         {"security", "userpass01", kAdminPassword},
                                         {"video", "maxframe", "1"}});
    const std::string image = "1.2.0 1.2.0\n" + std::string(200000, 'r');
    device.root.writeFile("/tmp/rootfs.img", image);
    testsupport::ChildResult pack = testsupport::runChild(
        {buildDir() + "/mediasrv/firmware/fwpack", "--version", "1.2.0", device.root.file("/tmp/fw.pkg"), "--image",
         "rootfs", "2", "2097152", device.root.file("/tmp/rootfs.img")},
        30s);
    ASSERT_EQ(pack.status, 0) << pack.err;
    ASSERT_TRUE(device.start({"vcodecd", "ctlhub", "mediasrv"})) << device.failure();

    testsupport::ChildResult r =
        testsupport::runChild({"/usr/bin/python3", "-B", sourceDir() + "/mediasrv/webui_test/upgrade_page.py",
                               std::to_string(kHttpPort), "admin", kAdminPassword, device.root.file("/tmp/fw.pkg")},
                              240s);
    EXPECT_EQ(r.status, 0) << r.out << r.err << "\nmediasrv:\n" << device.log("mediasrv");
    EXPECT_EQ(device.root.readFile("/dev/mtd2").substr(0, image.size()), image);
    EXPECT_TRUE(testsupport::eventually(
        [&] { return device.log("standins").find("/var/kivonet/haltdog") != std::string::npos; }, 30s));
}

} // namespace
