// snmpcfg with Debian's agent in a device root run by ctlhub: managers read
// the device with v2c and v3, committed communities reach the running agent,
// and "stop" ends only the agent snmpcfg started.
#include "device_fixture.h"
#include "program_output.h"

#include <sys/stat.h>

namespace {

using namespace device_test;
using testsupport::programOutput;

constexpr char kSysName[] = "1.3.6.1.2.1.1.5.0";
constexpr char kSysContact[] = "1.3.6.1.2.1.1.4.0";

std::string v2c(const char* tool, const std::string& community, std::vector<std::string> rest = {kSysName})
{
    std::vector<std::string> argv = {std::string("/usr/bin/") + tool, "-v2c", "-c", community, "-t", "1", "-r", "1",
                                     "127.0.0.1"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return programOutput(argv);
}

class SnmpDevice : public HubDevice {
protected:
    std::set<std::string> realPrograms() const override { return {"/userdisk/snmpcfg"}; }
    void prepareRoot() override
    {
        setenv("MIBS", "", 1);  // numeric names; no MIB files are needed
        std::string ini = root_.readFile("/userdisk/sys_config.ini");
        for (const Setting& s : std::vector<Setting>{{"security", "userpass01", "secret123"},
                                                     {"snmp", "adminauthtype", "3"},
                                                     {"snmp", "enableadpvcy", "1"},
                                                     {"snmp", "admindpvcy", "privpass1"}})
            ini = store_test::withValue(ini, s[0], s[1], s[2]);
        root_.writeFile("/userdisk/sys_config.ini", ini);
        root_.writeFile("/inilog/sys_config.ini", ini);
    }
    void TearDown() override
    {
        snmpcfg({"stop"});
        if (watcher_ > 0)
            waitExit(watcher_, 5000ms);
        HubDevice::TearDown();
    }

    int snmpcfg(std::vector<std::string> args)
    {
        args.insert(args.begin(), root_.file("/userdisk/snmpcfg"));
        return runHostProgram(args);
    }
    // "snmpcfg start" as the boot script runs it; true once its agent answers.
    bool startAgent()
    {
        watcher_ = fork();
        if (watcher_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::string program = root_.file("/userdisk/snmpcfg");
            if (chdir(root_.file("/userdisk").c_str()) == 0)
                execl(program.c_str(), program.c_str(), "start", static_cast<char*>(nullptr));
            _exit(127);
        }
        return eventually([&] { return readPidFile("/tmp/snmpd.pid") > 0; }, 10000ms) &&
               eventually([&] { return v2c("snmpget", "harbor").find("STRING") != std::string::npos; }, 10000ms);
    }
    int readPidFile(const char* path)
    {
        return std::atoi(root_.readFile(path).c_str());
    }

    pid_t watcher_ = -1;
};

TEST_F(SnmpDevice, ManagersReadTheDeviceAndCommittedCommunitiesReachTheAgent)
{
    EXPECT_EQ(snmpcfg({"reConfig"}), 0) << "no agent yet: the file is written all the same";
    EXPECT_EQ(snmpcfg({"restart"}), 256 - 4);
    ASSERT_TRUE(startAgent()) << root_.readFile("/usr/local/etc/snmp/snmpd.conf");
    struct stat st {};
    ASSERT_EQ(stat(root_.file("/usr/local/etc/snmp/snmpd.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_NE(v2c("snmpget", "harbor").find("STRING: \"Nuvra Q8 Video Encoder\""), std::string::npos);
    const std::string v3 = programOutput({"/usr/bin/snmpget", "-v3", "-l", "authPriv", "-u", "admin", "-a", "SHA", "-A",
                                          "secret123", "-x", "DES", "-X", "privpass1", "-t", "1", "-r", "1",
                                          "127.0.0.1", kSysName});
    EXPECT_NE(v3.find("STRING: \"Nuvra Q8 Video Encoder\""), std::string::npos) << v3;
    const std::string wrongPass = programOutput({"/usr/bin/snmpget", "-v3", "-l", "authPriv", "-u", "admin", "-a",
                                                 "SHA", "-A", "secret999", "-x", "DES", "-X", "privpass1", "-t", "1",
                                                 "-r", "0", "127.0.0.1", kSysName});
    EXPECT_EQ(wrongPass.find("STRING"), std::string::npos) << wrongPass;
    const std::string set = v2c("snmpset", "harbor", {kSysContact, "s", "intruder"});
    EXPECT_EQ(set.find("STRING: \"intruder\""), std::string::npos) << "the shared default community only reads\n" << set;

    ASSERT_TRUE(commit({{"snmp", "rocomm", "dock2"}, {"snmp", "rwcomm", "dock3"}}, 20000ms)) << hubLog();
    EXPECT_NE(v2c("snmpget", "dock2").find("STRING"), std::string::npos) << hubLog();
    EXPECT_EQ(v2c("snmpget", "harbor").find("STRING"), std::string::npos) << "the old community is gone";
    const std::string written = v2c("snmpset", "dock3", {kSysContact, "s", "desk 4"});
    EXPECT_NE(written.find("STRING: \"desk 4\""), std::string::npos) << "a write community of its own writes\n"
                                                                       << written;
    EXPECT_EQ(v2c("snmpset", "dock2", {kSysContact, "s", "intruder"}).find("STRING"), std::string::npos);
}

TEST_F(SnmpDevice, StopEndsOnlyItsOwnAgent)
{
    ASSERT_TRUE(startAgent());
    root_.writeFile("/tmp/other.conf", "rocommunity other\n");
    testsupport::ProgramOutput other({"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", root_.file("/tmp/other.conf"), "-p",
                                      root_.file("/tmp/other.pid"), "-I", "-smux", "udp:127.0.0.1:1161"});
    ASSERT_TRUE(eventually([&] { return readPidFile("/tmp/other.pid") > 0; }, 10000ms)) << other.output();
    const int foreign = readPidFile("/tmp/other.pid");

    // A pid file naming another agent: stop signals nobody it did not start,
    // and the watcher still takes its own agent down.
    const int own = readPidFile("/tmp/snmpd.pid");
    root_.writeFile("/tmp/snmpd.pid", std::to_string(foreign));
    EXPECT_EQ(snmpcfg({"stop"}), 0);
    EXPECT_EQ(waitExit(watcher_, 5000ms), 0) << "the watcher ends once stopped";
    watcher_ = -1;
    EXPECT_TRUE(eventually([&] { return kill(own, 0) != 0; }, 5000ms)) << "its agent has ended";
    EXPECT_EQ(kill(foreign, 0), 0) << "the other agent runs on";
    EXPECT_FALSE(root_.exists("/tmp/snmpcfg.pid"));

    ASSERT_TRUE(startAgent());
    const int second = readPidFile("/tmp/snmpd.pid");
    EXPECT_EQ(snmpcfg({"stop"}), 0);
    EXPECT_TRUE(eventually([&] { return kill(second, 0) != 0; }, 5000ms));
    EXPECT_EQ(waitExit(watcher_, 5000ms), 0);
    watcher_ = -1;
    EXPECT_EQ(kill(foreign, 0), 0);
}

} // namespace
