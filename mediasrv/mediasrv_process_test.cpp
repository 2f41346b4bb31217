// mediasrv as a process of the build tree beside ctlhub: start-up, the flags
// it clears and sets, and the ways its main loop ends.
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"
#include "raw_server.h"

#include "system_log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::DeviceUnderTest;
using testsupport::eventually;

// settings() writes this port into the store, and the tests then connect to it, so both sides have
// to use the one constant.
constexpr int kHttpPort = 18180;

// Returns the response body, empty when there is no answer. curl's own 10 s limit ends it before
// the 15 s allowed to the child process.
std::string curl(const std::string& path)
{
    return testsupport::runChild(
               {"curl", "-s", "--max-time", "10", "http://127.0.0.1:" + std::to_string(kHttpPort) + path}, 15s)
        .out;
}

// RTSP port 8554 is repeated in the log line, the systeminfo reply and the ffprobe URL that the
// tests use; change them together.
std::vector<DeviceUnderTest::Setting> settings()
{
    // One picture a second: these tests need frames, not load.
    return {{"http", "httpport", std::to_string(kHttpPort)}, {"rtsp", "rtspport", "8554"}, {"video", "maxframe", "1"}};
}

// SetUp leaves mediasrv out, so that a test can put flags into the store before start() brings it
// up beside ctlhub and vcodecd.
class MediaServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device_.start({"vcodecd", "ctlhub"})) << device_.failure(); }

    void start()
    {
        ASSERT_TRUE(device_.start({"mediasrv"})) << device_.failure();
        ASSERT_TRUE(eventually([] { return listening(kHttpPort); }, 5s)) << device_.log("mediasrv");
    }

    DeviceUnderTest device_{settings()};
};

TEST_F(MediaServer, StartsClearsLeftoverStopRequestsAndServes)
{
    // Requests left from an earlier run are not honoured.
    device_.setLive("additional", "rtspstop", "1");
    device_.setLive("additional", "webstop", "1");
    device_.setLive("additional", "servicestop", "1");
    start();
    // startUp() clears the three flags before it creates any server. A leftover rtspstop of 1
    // would otherwise end the main loop on its first pass.
    EXPECT_EQ(device_.live("additional", "rtspstop"), "0");
    EXPECT_EQ(device_.live("additional", "webstop"), "0");
    EXPECT_EQ(device_.live("additional", "servicestop"), "0");

    std::string log = device_.root.readFile(kSysLogPath);
    EXPECT_NE(log.find("SYS: RTSP Server Starts at port 8554"), std::string::npos);
    EXPECT_NE(log.find("SYS: WEB Server Starts at port " + std::to_string(kHttpPort)), std::string::npos);
    EXPECT_NE(curl("/kivo-cgi/systeminfo.cgi").find("RTSPPort=8554\n"), std::string::npos);
    EXPECT_NE(device_.log("mediasrv").find("mediasrv   PID="), std::string::npos);

    // About 20 passes of the 10 ms flag poll, enough for a stop request still standing to be acted
    // on.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(device_.running("mediasrv"));
}

// Killed outright while it captures, mediasrv leaves no semaphore taken (codec
// lock, ring and snapshot entries): started again alone, it sends video.
TEST_F(MediaServer, StartedAgainAfterBeingKilledItSendsVideo)
{
    // Gives the first output line, or an empty string when ffprobe finds no stream, so a
    // comparison with the codec name also proves that video arrived.
    auto videoCodec = [] {
        std::string out = testsupport::runChild({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams",
                                                 "v:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                                 "rtsp://127.0.0.1:8554/udpstream"},
                                                20s)
                              .out;
        return out.substr(0, out.find('\n'));
    };
    start();
    ASSERT_EQ(videoCodec(), "mpeg4") << device_.log("mediasrv");
    ASSERT_EQ(kill(device_.pid("mediasrv"), SIGKILL), 0);
    device_.waitExit("mediasrv", 5s);
    // SIGKILL gave the process no chance to clear this flag. Reset here, a later 1 can only come
    // from the new run.
    device_.setLive("additional", "systemloadsuccess", "0");
    start();
    EXPECT_EQ(videoCodec(), "mpeg4") << device_.log("mediasrv");
}

TEST_F(MediaServer, FactoryDefaultEndsTheProcessAtOnce)
{
    start();
    device_.setLive("additional", "factorydefault", "1");
    EXPECT_EQ(device_.waitExit("mediasrv", 2s), 0) << device_.log("mediasrv");
    EXPECT_EQ(device_.live("additional", "systemloadsuccess"), "0");
    // Exit status 0 is shared with the other endings; webstop still at 0 tells this one from the
    // rtspstop path, which sets it.
    EXPECT_EQ(device_.live("additional", "webstop"), "0"); // nothing was stopped
}

TEST_F(MediaServer, RtspStopEndsTheWebServerAndTheProcess)
{
    start();
    device_.setLive("additional", "rtspstop", "2"); // only '1' stops
    // Some 30 polls go by with the value 2, and the process must still be serving.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(device_.live("additional", "systemloadsuccess"), "1");
    EXPECT_TRUE(listening(kHttpPort));

    device_.setLive("additional", "rtspstop", "1");
    EXPECT_EQ(device_.waitExit("mediasrv", 5s), 0) << device_.log("mediasrv");
    // mediasrv sets webstop itself, joins the web thread and only then clears systemloadsuccess,
    // so the port is closed by the time the process ends.
    EXPECT_EQ(device_.live("additional", "webstop"), "1");
    EXPECT_EQ(device_.live("additional", "systemloadsuccess"), "0");
    EXPECT_FALSE(listening(kHttpPort));
    std::string out = device_.log("mediasrv");
    // The trace lines show the order of the shutdown: alarm side, RTSP server, web server.
    EXPECT_LT(out.find("Stop SendGroup"), out.find("delete RTSPServer"));
    EXPECT_LT(out.find("delete RTSPServer"), out.find("delete web"));
}

TEST_F(MediaServer, FirmwareUpgradeHandsOverAndEndsWithTheWebServer)
{
    start();
    device_.setLive("additional", "firmwareupgrade", "2"); // any value but '0'
    // The flag is set after the alarm side, the RTSP server and capture have been stopped, so
    // seeing it means the hand-over is complete.
    ASSERT_TRUE(eventually([this] { return device_.live("additional", "startupload1") == "1"; }, 2s))
        << device_.log("mediasrv");
    // The web server thread keeps running for the upload; webstop is not set here.
    std::this_thread::sleep_for(200ms);
    // The main thread is now waiting in pthread_join, which is why the process lives on and
    // systemloadsuccess keeps its 1 until the web thread ends.
    EXPECT_TRUE(device_.running("mediasrv"));
    EXPECT_EQ(device_.live("additional", "webstop"), "0");
    EXPECT_EQ(device_.live("additional", "systemloadsuccess"), "1");

    device_.setLive("additional", "webstop", "1"); // as ctlhub does after the upgrade
    EXPECT_EQ(device_.waitExit("mediasrv", 5s), 0) << device_.log("mediasrv");
    EXPECT_EQ(device_.live("additional", "systemloadsuccess"), "0");
}

TEST(MediaServerStart, WithoutTheStoreLibraryItEndsWithAFailure)
{
    DeviceUnderTest device(settings());
    ASSERT_TRUE(device.start({"vcodecd", "ctlhub"})) << device.failure();
    // Removed after ctlhub is up, so that the missing library affects just the mediasrv launched
    // next.
    std::filesystem::remove(device.root.file("/userdisk/cfgcore.so"));
    ASSERT_TRUE(device.launch("mediasrv"));
    // 1 is kExitStartFailed; a failing RTSP server would give 255. main() returns before it
    // touches a flag or creates the web thread, so the port never opens.
    EXPECT_EQ(device.waitExit("mediasrv", 5s), 1);
    EXPECT_NE(device.log("mediasrv").find("dlopen Error"), std::string::npos);
    EXPECT_FALSE(listening(kHttpPort));
}

} // namespace
