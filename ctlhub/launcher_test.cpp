// The PC run's launcher (tools/device-launcher) in a prepared device root: it
// brings ctlhub up (which starts the event engine), restarts the device when
// haltdog asks, and stops everything it started on Ctrl-C.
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
    return std::atoi(root.readFile(file).c_str());
}

// The pid of a live child of parent named name, or 0.
int childOf(int parent, const std::string& name)
{
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    int pid = 0;
    while (children >> pid) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string command;
        if (std::getline(comm, command) && command == name)
            return pid;
    }
    return 0;
}

TEST(Launcher, BringsTheDeviceUpRestartsItOnHaltdogAndStopsItOnInterrupt)
{
    testsupport::DeviceUnderTest device;  // the root only: the launcher starts the programs
    ASSERT_EQ(device.failure(), "");
    const TempDeviceRoot& root = device.root;
    testsupport::ChildOptions options;
    options.logFile = root.file("/launcher.out");
    testsupport::ChildProcess launcher({"/bin/bash", sourceDir() + "/tools/device-launcher", buildDir(), root.path()},
                                       options);
    auto log = [&] { return root.readFile("/launcher.out") + root.readFile("/var/log/ctlhub.log"); };
    auto deviceUp = [&](size_t times) {
        std::string hubLog = root.readFile("/var/log/ctlhub.log");
        size_t count = 0;
        for (size_t at = hubLog.find("device up"); at != std::string::npos; at = hubLog.find("device up", at + 1))
            ++count;
        return count >= times;
    };
    ASSERT_TRUE(eventually([&] { return deviceUp(1); }, 60000ms)) << log();
    int hub = pidIn(root, "/var/run/ctlhub.pid");
    ASSERT_GT(hub, 1);
    int engine = 0;
    ASSERT_TRUE(eventually([&] { return (engine = childOf(hub, "pinprobe")) > 0; })) << log();

    void* handle = openDLL("/userdisk/cfgcore.so");
    ASSERT_NE(handle, nullptr) << log();
    ASSERT_EQ(store::lockConfigSetting(), 0);
    ASSERT_EQ(store::setConfigValue("additional", "firmwareupgradestatus", "1", 0), 1);
    ASSERT_EQ(store::startProcess(), 1);
    ASSERT_TRUE(eventually([&] { return deviceUp(2); }, 60000ms)) << log();
    store::endConfigShareMemory();
    closeDLL(handle);
    EXPECT_NE(log().find("restart requested"), std::string::npos);
    int restarted = pidIn(root, "/var/run/ctlhub.pid");
    EXPECT_NE(restarted, hub);
    EXPECT_NE(kill(hub, 0), 0) << "the first ctlhub has ended";
    EXPECT_NE(kill(engine, 0), 0) << "and so has its engine";
    ASSERT_TRUE(eventually([&] { return (engine = childOf(restarted, "pinprobe")) > 0; })) << log();

    launcher.signal(SIGINT);
    EXPECT_EQ(launcher.wait(15000ms), 0) << log();
    EXPECT_NE(kill(restarted, 0), 0);
    EXPECT_NE(kill(engine, 0), 0);
    EXPECT_FALSE(root.exists("/launcher.pid"));
    EXPECT_FALSE(root.exists("/var/run/ctlhub.pid"));
    EXPECT_LT(semget(ipc::kStoreSemKey, 0, 0), 0) << "the device's objects are gone";
}

} // namespace
