// snmpcfg with Debian's agent in a device root run by ctlhub: managers read
// the device with v2c and v3, committed communities reach the running agent,
// and "stop" ends only the agent snmpcfg started.
#include "bounded_waits.h"
#include "device_under_test.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::DeviceUnderTest;
using testsupport::eventually;

// Numeric names: the managers need no MIB files.
std::string programOutput(const std::vector<std::string>& argv)
{
    ChildOptions options;
    options.environment = {"MIBS="};
    testsupport::ChildResult r = testsupport::runChild(argv, 10s, options);
    return r.out + r.err;
}

constexpr char kSysName[] = "1.3.6.1.2.1.1.5.0";
constexpr char kSysContact[] = "1.3.6.1.2.1.1.4.0";

std::string v2c(const char* tool, const std::string& community, std::vector<std::string> rest = {kSysName})
{
    std::vector<std::string> argv = {
        std::string("/usr/bin/") + tool, "-v2c", "-c", community, "-t", "1", "-r", "1", "127.0.0.1"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return programOutput(argv);
}

// ctlhub with v3 SHA authentication and DES privacy set for the administrator.
class SnmpDevice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device_.start({"ctlhub"})) << device_.failure(); }
    void TearDown() override { snmpcfg({"stop"}); }

    int snmpcfg(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {root_.file("/userdisk/snmpcfg")};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::runChild(argv, 10s).status;
    }
    // "snmpcfg start" as the boot script runs it; true once its agent answers.
    bool startAgent()
    {
        if (device_.running("snmpcfg"))
            return false;
        return device_.start({"snmpcfg"}) && eventually([&] { return readPidFile("/tmp/snmpd.pid") > 0; }, 10000ms) &&
            eventually([&] { return v2c("snmpget", "harbor").find("STRING") != std::string::npos; }, 10000ms);
    }
    int readPidFile(const char* path) { return std::atoi(root_.readFile(path).c_str()); }

    DeviceUnderTest device_{{{"security", "userpass01", "secret123"},
                             {"snmp", "adminauthtype", "3"},
                             {"snmp", "enableadpvcy", "1"},
                             {"snmp", "admindpvcy", "privpass1"}}};
    TempDeviceRoot& root_ = device_.root;
};

TEST_F(SnmpDevice, ManagersReadTheDeviceAndCommittedCommunitiesReachTheAgent)
{
    EXPECT_EQ(snmpcfg({"reConfig"}), 0) << "no agent yet: the file is written all the same";
    EXPECT_EQ(snmpcfg({"restart"}), 256 - 4);
    ASSERT_TRUE(startAgent()) << device_.log("snmpcfg");
    struct stat st {};
    ASSERT_EQ(stat(root_.file("/usr/local/etc/snmp/snmpd.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_NE(v2c("snmpget", "harbor").find("STRING: \"Nuvra Q8 Video Encoder\""), std::string::npos);
    const std::string v3 =
        programOutput({"/usr/bin/snmpget", "-v3",   "-l",  "authPriv", "-u",        "admin", "-a", "SHA", "-A",
                       "secret123",        "-x",    "DES", "-X",       "privpass1", "-t",    "1",  "-r",  "1",
                       "127.0.0.1",        kSysName});
    EXPECT_NE(v3.find("STRING: \"Nuvra Q8 Video Encoder\""), std::string::npos) << v3;
    const std::string wrongPass =
        programOutput({"/usr/bin/snmpget", "-v3",   "-l",  "authPriv", "-u",        "admin", "-a", "SHA", "-A",
                       "secret999",        "-x",    "DES", "-X",       "privpass1", "-t",    "1",  "-r",  "0",
                       "127.0.0.1",        kSysName});
    EXPECT_EQ(wrongPass.find("STRING"), std::string::npos) << wrongPass;
    const std::string set = v2c("snmpset", "harbor", {kSysContact, "s", "intruder"});
    EXPECT_EQ(set.find("STRING: \"intruder\""), std::string::npos) << "the shared default community only reads\n"
                                                                   << set;

    ASSERT_TRUE(device_.commit({{"snmp", "rocomm", "dock2"}, {"snmp", "rwcomm", "dock3"}}, 20000ms))
        << device_.failure();
    EXPECT_NE(v2c("snmpget", "dock2").find("STRING"), std::string::npos) << device_.log("ctlhub");
    EXPECT_EQ(v2c("snmpget", "harbor").find("STRING"), std::string::npos) << "the old community is gone";
    const std::string written = v2c("snmpset", "dock3", {kSysContact, "s", "desk 4"});
    EXPECT_NE(written.find("STRING: \"desk 4\""), std::string::npos) << "a write community of its own writes\n"
                                                                     << written;
    EXPECT_EQ(v2c("snmpset", "dock2", {kSysContact, "s", "intruder"}).find("STRING"), std::string::npos);
}

TEST_F(SnmpDevice, StopEndsOnlyItsOwnAgent)
{
    ASSERT_TRUE(startAgent()) << device_.log("snmpcfg");
    root_.writeFile("/tmp/other.conf", "rocommunity other\n");
    ChildProcess other({"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", root_.file("/tmp/other.conf"), "-p",
                        root_.file("/tmp/other.pid"), "-I", "-smux", "udp:127.0.0.1:1161"});
    ASSERT_TRUE(eventually([&] { return readPidFile("/tmp/other.pid") > 0; }, 10000ms)) << other.out();
    const int foreign = readPidFile("/tmp/other.pid");

    // A pid file naming another agent: stop signals nobody it did not start,
    // and the watcher still takes its own agent down.
    const int own = readPidFile("/tmp/snmpd.pid");
    root_.writeFile("/tmp/snmpd.pid", std::to_string(foreign));
    EXPECT_EQ(snmpcfg({"stop"}), 0);
    EXPECT_EQ(device_.waitExit("snmpcfg", 5000ms), 0) << "the watcher ends once stopped";
    EXPECT_TRUE(eventually([&] { return kill(own, 0) != 0; }, 5000ms)) << "its agent has ended";
    EXPECT_EQ(kill(foreign, 0), 0) << "the other agent runs on";
    EXPECT_FALSE(root_.exists("/tmp/snmpcfg.pid"));

    ASSERT_TRUE(startAgent());
    const int second = readPidFile("/tmp/snmpd.pid");
    EXPECT_EQ(snmpcfg({"stop"}), 0);
    EXPECT_TRUE(eventually([&] { return kill(second, 0) != 0; }, 5000ms));
    EXPECT_EQ(device_.waitExit("snmpcfg", 5000ms), 0);
    EXPECT_EQ(kill(foreign, 0), 0);
}

} // namespace
