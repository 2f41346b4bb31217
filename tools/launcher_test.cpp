// The PC run's launcher (tools/device-launcher) in a prepared device root: it
// brings ctlhub up (which starts the event engine), restarts the device when
// haltdog asks or a program dies, leaves a program that ended on its stop flag
// ended, and stops everything it started on Ctrl-C.
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"
#include "firmware_upload.h"
#include "text_search.h"

#include "ipc_layout.h"
#include "store_loader.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;
using testsupport::occurrences;
using testsupport::runChild;

// How long the device may take to come up, first or after a restart, before
// the test calls it hung: a restart stops every program (each with its grace
// time) and boots them again, which a starved machine under a sanitizer makes
// slow.
constexpr auto kDeviceUpGuard = 180000ms;

// The line of text that holds what, or "".
std::string lineWith(const std::string& text, const std::string& what)
{
    size_t at = text.find(what);
    if (at == std::string::npos)
        return "";
    size_t start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, text.find('\n', at) - start);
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

std::string http(const std::string& path)
{
    return runChild({"curl", "-s", "-m", "10", "http://127.0.0.1:8080" + path}, 15s).out;
}

std::string videoCodec()
{
    std::string out =
        runChild({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0", "-show_entries",
                  "stream=codec_name", "-of", "csv=p=0", "rtsp://127.0.0.1:8554/udpstream"},
                 20s)
            .out;
    return out.substr(0, out.find('\n'));
}

// discoverd answers a search datagram on UDP port 4000.
bool discoveryAnswers()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4000);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t search[] = {0x01, 0, 0, 6, 0, 1};
    sendto(fd, search, sizeof search, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    uint8_t reply[512];
    bool answered = poll(&p, 1, 1000) == 1 && recv(fd, reply, sizeof reply, 0) > 0 && reply[0] == 0x81;
    close(fd);
    return answered;
}

// The SNMP agent answers a query for the system name.
bool agentAnswers()
{
    return runChild({"snmpget", "-v2c", "-c", "harbor", "-t", "1", "-r", "0", "127.0.0.1:8161", "1.3.6.1.2.1.1.5.0"},
                    10s)
               .status == 0;
}

// The event engine consumes a raised alarm flag: raised (set to '1') when
// raise, else read.
char caseSensorFlag(bool raise)
{
    StoreBinding store;
    char* flag = store.bound() ? store::getConfigValue("event", "casesensor01", 0, nullptr) : nullptr;
    if (flag == nullptr)
        return '\0';
    if (raise)
        flag[0] = '1';
    return flag[0];
}

bool engineAnswers()
{
    return caseSensorFlag(true) == '1' && eventually([] { return caseSensorFlag(false) == '0'; }, 2000ms);
}

// A device root of the test's own with the launcher running in it, its output
// in /launcher.out.
class LauncherDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(device_.failure(), "");
        testsupport::ChildOptions options;
        options.logFile = root().file("/launcher.out");
        // A short deadline for the whole firmware upload: the trickling upload
        // ends in seconds.
        options.environment = {"NUVRA_FIRMWARE_UPLOAD_SECONDS=5"};
        launcher_.start({"/bin/bash", sourceDir() + "/tools/device-launcher", buildDir(), root().path()}, options);
        ASSERT_TRUE(eventually([&] { return timesUp() >= 1; }, kDeviceUpGuard)) << log();
    }

    void TearDown() override
    {
        if (launcher_.running()) {
            EXPECT_EQ(stopLauncher(), 0) << log();
        }
    }

    // Ctrl-C: the programs get their 5 s grace, and a stop that comes while
    // the device restarts waits for the step it is in, which a starved
    // machine makes slow.
    int stopLauncher()
    {
        launcher_.signal(SIGINT);
        return launcher_.wait(90000ms);
    }

    const TempDeviceRoot& root() const { return device_.root; }

    std::string log() const
    {
        return root().readFile("/launcher.out") + root().readFile("/var/log/launcher.log") +
            root().readFile("/var/log/ctlhub.log") + root().readFile("/var/log/mediasrv.log");
    }

    int pidOf(const std::string& program) const
    {
        return std::atoi(root().readFile("/var/run/" + program + ".pid").c_str());
    }

    // How often ctlhub's log says the device came up.
    size_t timesUp() const { return occurrences(root().readFile("/var/log/ctlhub.log"), "ctlhub: device up"); }

    // Waits until the device has come up again after ups boots and serves a
    // setting and video.
    bool upAgain(size_t ups)
    {
        return eventually([&] { return timesUp() > ups && settingServed("system_contact="); }, kDeviceUpGuard) &&
            eventually([&] { return videoCodec() == "mpeg4"; }, 30000ms);
    }

    bool settingServed(const std::string& prefix)
    {
        return http("/kivo-cgi/getparam.cgi?system_contact").rfind(prefix, 0) == 0;
    }

    testsupport::DeviceUnderTest device_; // the root only: the launcher starts the programs
    testsupport::ChildProcess launcher_;
};

TEST_F(LauncherDevice, RestartsOnHaltdogAndStopsEverythingOnInterrupt)
{
    int hub = pidOf("ctlhub");
    ASSERT_GT(hub, 1);
    int engine = 0;
    ASSERT_TRUE(eventually([&] { return (engine = childOf(hub, "pinprobe")) > 0; })) << log();

    void* handle = openDLL("/userdisk/cfgcore.so");
    ASSERT_NE(handle, nullptr) << log();
    ASSERT_EQ(store::lockConfigSetting(), 0);
    ASSERT_EQ(store::setConfigValue("additional", "firmwareupgradestatus", "1", 0), 1);
    ASSERT_EQ(store::startProcess(), 1);
    ASSERT_TRUE(eventually([&] { return timesUp() >= 2; }, kDeviceUpGuard)) << log();
    store::endConfigShareMemory();
    closeDLL(handle);
    EXPECT_NE(log().find("restart requested"), std::string::npos);
    int restarted = pidOf("ctlhub");
    EXPECT_NE(restarted, hub);
    EXPECT_NE(kill(hub, 0), 0) << "the first ctlhub has ended";
    EXPECT_NE(kill(engine, 0), 0) << "and so has its engine";
    ASSERT_TRUE(eventually([&] { return (engine = childOf(restarted, "pinprobe")) > 0; })) << log();

    EXPECT_EQ(stopLauncher(), 0) << log();
    EXPECT_NE(kill(restarted, 0), 0);
    EXPECT_NE(kill(engine, 0), 0);
    EXPECT_FALSE(root().exists("/launcher.pid"));
    EXPECT_FALSE(root().exists("/var/run/ctlhub.pid"));
    EXPECT_LT(semget(ipc::kStoreSemKey, 0, 0), 0) << "the device's objects are gone";
}

// The hardware watchdog's part: a program that ends on its stop flag is left
// ended; one killed outright restarts the whole device, logged, and video and
// a committed setting are served again.
TEST_F(LauncherDevice, OnlyAProgramThatDiesRestartsTheDevice)
{
    ASSERT_TRUE(upAgain(0)) << log();
    http("/kivo-cgi/setparam.cgi?system_contact=before");
    ASSERT_TRUE(settingServed("system_contact=before")) << log();

    const int hub = pidOf("ctlhub");
    const int timed = pidOf("timedsend");
    ASSERT_GT(timed, 1);
    {
        StoreBinding store;
        ASSERT_TRUE(store.bound()) << log();
        char* runFtpStop = store::getConfigValue("additional", "runftpstop", 0, nullptr);
        ASSERT_NE(runFtpStop, nullptr);
        runFtpStop[0] = '1';
    }
    auto endedOnFlag = [&] {
        return lineWith(root().readFile("/var/log/launcher.log"), "timedsend (pid " + std::to_string(timed) + ",")
                   .find("ended on its stop flag additional/runftpstop=1") != std::string::npos;
    };
    ASSERT_TRUE(eventually(endedOnFlag, 20000ms)) << log();
    EXPECT_EQ(log().find("died"), std::string::npos) << log();
    EXPECT_EQ(pidOf("ctlhub"), hub) << "no restart";
    EXPECT_TRUE(settingServed("system_contact=before"));

    size_t ups = timesUp();
    for (const char* program : {"mediasrv", "ctlhub"}) {
        int pid = pidOf(program);
        ASSERT_GT(pid, 1) << program;
        ASSERT_EQ(kill(pid, SIGKILL), 0) << program;
        ASSERT_TRUE(upAgain(ups)) << program << "\n" << log();
        ups = timesUp();
        EXPECT_NE(root()
                      .readFile("/var/log/launcher.log")
                      .find(std::string(program) + " (pid " + std::to_string(pid) + ", killed by signal 9) died"),
                  std::string::npos)
            << program << "\n"
            << log();
        EXPECT_TRUE(settingServed("system_contact=before")) << program;
    }
    EXPECT_GT(pidOf("timedsend"), 1) << "the restart starts every program again";
    // Settings are taken and applied again.
    http("/kivo-cgi/setparam.cgi?system_contact=after");
    EXPECT_TRUE(settingServed("system_contact=after")) << log();
}

// A package uploaded as the Firmware upgrade page does: the programs ending on
// the upgrade's flags leave the device alone until the upgrade asks for the
// restart, which then happens once; a refused package, or an upload that
// trickles past the upload's deadline, leaves the version.
TEST_F(LauncherDevice, FirmwareFromTheUploadFormRestartsTheDeviceOnce)
{
    ASSERT_TRUE(upAgain(0)) << log();
    root().writeFile("/tmp/rootfs.img", "1.1.5 1.1.5\n" + std::string(300000, '\x5a'));
    root().writeFile("/tmp/userdisk.img", "1.1.5 1.1.5\n" + std::string(90000, '\xa5'));
    struct Case {
        const char* name;
        std::vector<std::string> fwpackOptions;
        bool trickle; // declares more than it sends, a byte a second after the first 1000
        const char* replyStart;
        const char* replyEnd;
        const char* versionAfter;
    };
    const Case cases[] = {
        {"refused",
         {"--wrong-checksum"},
         false,
         "Firmware File Upload Success....\r\n",
         "Firmware Update Error.....ReBoot.... \r\n",
         "1.0.1"},
        {"trickling",
         {},
         true,
         "Firmware File Upload Fail: the upload took too long....\r\n",
         "Firmware Update Error.....ReBoot.... \r\n",
         "1.0.1"},
        {"good",
         {},
         false,
         "Firmware File Upload Success....\r\n",
         "Firmware Update Success.....Reboot.... \r\n",
         "1.1.5"},
    };
    EXPECT_EQ(http("/kivo-cgi/getparam.cgi?system_firmwareversion"), "system_firmwareversion=1.0.1\n");
    for (const Case& c : cases) {
        std::vector<std::string> pack = {buildDir() + "/mediasrv/firmware/fwpack", "--version", "1.1.5"};
        pack.insert(pack.end(), c.fwpackOptions.begin(), c.fwpackOptions.end());
        for (const std::string& arg :
             {root().file("/tmp/fw.pkg"), std::string("--image"), std::string("rootfs"), std::string("2"),
              std::string("2097152"), root().file("/tmp/rootfs.img"), std::string("--image"), std::string("userdisk"),
              std::string("3"), std::string("2097152"), root().file("/tmp/userdisk.img")})
            pack.push_back(arg);
        ASSERT_EQ(runChild(pack, 30s).status, 0) << c.name;

        const size_t ups = timesUp();
        const size_t restarts = occurrences(log(), "restart requested");
        const std::string reply = c.trickle
            ? testsupport::trickleFirmware(root().readFile("/tmp/fw.pkg"), 60)
            : runChild({"curl", "-s", "-m", "120", "-H", "Expect:", "-F", "firmware=@" + root().file("/tmp/fw.pkg"),
                        "http://127.0.0.1:8080/kivo-cgi/uploadfirmwarefile.cgi"},
                       130s)
                  .out;
        EXPECT_NE(reply.find(c.replyStart), std::string::npos) << c.name << "\n" << reply;
        EXPECT_NE(reply.find(c.replyEnd), std::string::npos) << c.name << "\n" << reply << log();
        ASSERT_TRUE(upAgain(ups)) << c.name << "\n" << log();
        EXPECT_EQ(timesUp(), ups + 1) << c.name << ": one restart\n" << log();
        EXPECT_EQ(occurrences(log(), "restart requested"), restarts + 1) << c.name << "\n" << log();
        EXPECT_EQ(log().find("died"), std::string::npos) << c.name << "\n" << log();
        EXPECT_EQ(http("/kivo-cgi/getparam.cgi?system_firmwareversion"),
                  std::string("system_firmwareversion=") + c.versionAfter + "\n")
            << c.name;
    }
}

// The daemons another device program starts are started again by it when they
// die, logged, without a device restart.
TEST_F(LauncherDevice, DaemonsKilledAreStartedAgainByTheirParents)
{
    const int hub = pidOf("ctlhub");
    struct Case {
        const char* name;
        std::function<int()> pid;
        std::function<bool()> answers;
        const char* parentLog;
    };
    const Case cases[] = {
        {"discoverd", [&] { return std::atoi(root().readFile("/tmp/discoverd.pid").c_str()); }, discoveryAnswers,
         "/var/log/ctlhub.log"},
        {"pinprobe", [&] { return childOf(hub, "pinprobe"); }, engineAnswers, "/var/log/ctlhub.log"},
        {"snmpd", [&] { return std::atoi(root().readFile("/tmp/snmpd.pid").c_str()); }, agentAnswers,
         "/var/log/snmpcfg.log"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(eventually(c.answers, 30000ms)) << c.name << "\n" << log();
        const int pid = c.pid();
        ASSERT_GT(pid, 1) << c.name;
        ASSERT_EQ(kill(pid, SIGKILL), 0) << c.name;
        EXPECT_TRUE(eventually([&] { return c.pid() > 1 && c.pid() != pid && c.answers(); }, 30000ms))
            << c.name << "\n"
            << log() << root().readFile(c.parentLog);
        EXPECT_NE(root().readFile(c.parentLog).find(std::string(c.name) + " died (killed by signal 9), started again"),
                  std::string::npos)
            << c.name << "\n"
            << root().readFile(c.parentLog);
    }
    EXPECT_EQ(pidOf("ctlhub"), hub) << "no device restart\n" << log();
    EXPECT_EQ(log().find("died:"), std::string::npos) << log();
}

} // namespace
