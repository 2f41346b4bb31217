// The PC run's launcher (tools/device-launcher) in a prepared device root: it
// brings ctlhub up (which starts the event engine), restarts the device when
// haltdog asks or a program dies, and stops everything it started on Ctrl-C.
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"

#include "ipc_layout.h"
#include "store_loader.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/sem.h>

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

int pidIn(const TempDeviceRoot& root, const char* file)
{
    // Text without a number gives 0, which the callers' checks for a pid above 1 turn into a
    // failure.
    return std::atoi(root.readFile(file).c_str());
}

// The pid of a live child of parent named name, or 0.
int childOf(int parent, const std::string& name)
{
    // The kernel lists children per thread; the main thread's id equals the pid, so this finds
    // those started by the parent's main thread.
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    int pid = 0;
    while (children >> pid) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string command;
        // A child that ended since the list was read has no name to read and is passed over.
        if (std::getline(comm, command) && command == name)
            return pid;
    }
    return 0;
}

// How often ctlhub's log says the device came up.
size_t timesUp(const TempDeviceRoot& root)
{
    std::string hubLog = root.readFile("/var/log/ctlhub.log");
    size_t count = 0;
    // The count relies on the log being appended to over restarts: it reads 1 after the first boot
    // and 2 after a restart.
    for (size_t at = hubLog.find("device up"); at != std::string::npos; at = hubLog.find("device up", at + 1))
        ++count;
    return count;
}

// The launcher in the device's root, its output in /launcher.out.
testsupport::ChildProcess startLauncher(const TempDeviceRoot& root)
{
    testsupport::ChildOptions options;
    options.logFile = root.file("/launcher.out");
    return testsupport::ChildProcess({"/bin/bash", sourceDir() + "/tools/device-launcher", buildDir(), root.path()},
                                     options);
}

TEST(Launcher, BringsTheDeviceUpRestartsItOnHaltdogAndStopsItOnInterrupt)
{
    testsupport::DeviceUnderTest device;  // the root only: the launcher starts the programs
    ASSERT_EQ(device.failure(), "");
    const TempDeviceRoot& root = device.root;
    testsupport::ChildProcess launcher = startLauncher(root);
    // Reads both files anew at each call, so a failure message shows the logs as they are at that
    // moment.
    auto log = [&] { return root.readFile("/launcher.out") + root.readFile("/var/log/ctlhub.log"); };
    auto deviceUp = [&](size_t times) { return timesUp(root) >= times; };
    ASSERT_TRUE(eventually([&] { return deviceUp(1); }, 60000ms)) << log();
    int hub = pidIn(root, "/var/run/ctlhub.pid");
    ASSERT_GT(hub, 1);
    int engine = 0;
    // The assignment inside the wait keeps the pid that was found, for the check after the restart
    // that this engine has ended.
    ASSERT_TRUE(eventually([&] { return (engine = childOf(hub, "pinprobe")) > 0; })) << log();

    // The test joins the store as a writer through the device's own library and goes through the
    // usual lock, set and commit.
    void* handle = openDLL("/userdisk/cfgcore.so");
    ASSERT_NE(handle, nullptr) << log();
    ASSERT_EQ(store::lockConfigSetting(), 0);
    ASSERT_EQ(store::setConfigValue("additional", "firmwareupgradestatus", "1", 0), 1);
    ASSERT_EQ(store::startProcess(), 1);
    ASSERT_TRUE(eventually([&] { return deviceUp(2); }, 60000ms)) << log();
    // Detaching comes before closing, because the call needs the library still loaded.
    store::endConfigShareMemory();
    closeDLL(handle);
    EXPECT_NE(log().find("restart requested"), std::string::npos);
    int restarted = pidIn(root, "/var/run/ctlhub.pid");
    EXPECT_NE(restarted, hub);
    // Signal 0 sends nothing and only asks whether the pid exists. An unreaped process would still
    // be found, so this also shows that it was collected.
    EXPECT_NE(kill(hub, 0), 0) << "the first ctlhub has ended";
    EXPECT_NE(kill(engine, 0), 0) << "and so has its engine";
    ASSERT_TRUE(eventually([&] { return (engine = childOf(restarted, "pinprobe")) > 0; })) << log();

    launcher.signal(SIGINT);
    EXPECT_EQ(launcher.wait(15000ms), 0) << log();
    EXPECT_NE(kill(restarted, 0), 0);
    EXPECT_NE(kill(engine, 0), 0);
    EXPECT_FALSE(root.exists("/launcher.pid"));
    EXPECT_FALSE(root.exists("/var/run/ctlhub.pid"));
    // Without a create flag semget only finds existing sets, so a negative result means the set
    // was removed.
    EXPECT_LT(semget(ipc::kStoreSemKey, 0, 0), 0) << "the device's objects are gone";
}

// The hardware watchdog's part: a device program killed outright restarts the
// whole device, logged, and video and a committed setting are served again.
TEST(Launcher, RestartsTheDeviceWhenAProgramDies)
{
    testsupport::DeviceUnderTest device;
    ASSERT_EQ(device.failure(), "");
    const TempDeviceRoot& root = device.root;
    testsupport::ChildProcess launcher = startLauncher(root);
    auto log = [&] {
        return root.readFile("/launcher.out") + root.readFile("/var/log/ctlhub.log") +
               root.readFile("/var/log/mediasrv.log");
    };
    auto http = [](const std::string& path) {
        return testsupport::runChild({"curl", "-s", "-m", "10", "http://127.0.0.1:8080" + path}, 15s).out;
    };
    auto videoCodec = [] {
        // Over TCP the video comes through the RTSP connection itself, so no UDP ports are needed.
        // The options leave the bare codec name as output, and the first line of it is compared.
        std::string out = testsupport::runChild({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams",
                                                 "v:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                                 "rtsp://127.0.0.1:8554/udpstream"},
                                                20s)
                              .out;
        return out.substr(0, out.find('\n'));
    };
    auto settingServed = [&](const std::string& value) {
        return http("/kivo-cgi/getparam.cgi?system_contact") == "system_contact=" + value + "\n";
    };
    // An empty contact is answered as the bare key with its equals sign, so this waits for the web
    // service and also checks the starting value.
    ASSERT_TRUE(eventually([&] { return settingServed(""); }, 60000ms)) << log();
    http("/kivo-cgi/setparam.cgi?system_contact=before");
    // Asked once without a retry: the new value must be served as soon as setparam has answered.
    ASSERT_TRUE(settingServed("before")) << log();

    size_t ups = timesUp(root);
    for (const char* program : {"ctlhub", "mediasrv"}) {
        int pid = pidIn(root, (std::string("/var/run/") + program + ".pid").c_str());
        // Guards the kill below: pid 0 would signal the test's own process group, and 1 is the
        // init process.
        ASSERT_GT(pid, 1) << program;
        // SIGKILL cannot be caught, so the program gets no chance to tidy up or to tell the
        // others.
        ASSERT_EQ(kill(pid, SIGKILL), 0) << program;
        // Both conditions are needed. With ctlhub killed, the old web server might still answer
        // with the right value, so a new device up line must have appeared too.
        ASSERT_TRUE(eventually([&] { return timesUp(root) > ups && settingServed("before"); }, 60000ms))
            << program << "\n" << log();
        // The restart just seen becomes the baseline, or the second kill would pass on the first
        // one's log line.
        ups = timesUp(root);
        EXPECT_TRUE(eventually([&] { return videoCodec() == "mpeg4"; }, 30000ms)) << program << "\n" << log();
        // The launcher must name the program and the pid it had before the kill, not that of its
        // successor.
        EXPECT_NE(root.readFile("/var/log/launcher.log").find(std::string(program) + " (pid " + std::to_string(pid)),
                  std::string::npos)
            << program;
    }
    // Settings are taken and applied again.
    http("/kivo-cgi/setparam.cgi?system_contact=after");
    EXPECT_TRUE(settingServed("after")) << log();

    launcher.signal(SIGINT);
    EXPECT_EQ(launcher.wait(15000ms), 0) << log();
}

} // namespace
