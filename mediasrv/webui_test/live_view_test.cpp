// The live page in headless Chromium against the whole device of the build
// tree: a moving picture from the MJPEG push stream while the codec type is
// MJPEG, and from the snapshot ring once it is MPEG-4 (live_view.py).
#include "device_under_test.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr int kHttpPort = 18281;
constexpr char kAdminPassword[] = "Secret123x";

TEST(LivePageInABrowser, PictureMovesFromThePushStreamAndFromSnapshots)
{
    testsupport::DeviceUnderTest device({{"http", "httpport", std::to_string(kHttpPort)},
                                         {"security", "userpass01", kAdminPassword},
                                         {"video", "codectype", "1,[1,1,(1,2)]"},
                                         {"video", "maxframe", "3"}}); // 10 pictures a second
    ASSERT_TRUE(device.start({"vcodecd", "ctlhub", "mediasrv"})) << device.failure();

    for (const char* source : {"mjpeg.cgi", "getsnapshot.cgi"}) {
        SCOPED_TRACE(source);
        if (std::string(source) == "getsnapshot.cgi") {
            ASSERT_TRUE(device.commit({{"video", "codectype", "1,[1,1,(1,1)]"}})) << device.failure();
        }
        testsupport::ChildResult r =
            testsupport::runChild({"/usr/bin/python3", "-B", sourceDir() + "/mediasrv/webui_test/live_view.py",
                                   std::to_string(kHttpPort), "admin", kAdminPassword, source},
                                  120s);
        EXPECT_EQ(r.status, 0) << r.out << r.err << "\nmediasrv:\n" << device.log("mediasrv");
    }
}

} // namespace
