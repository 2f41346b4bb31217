// ctlhub as a real process in a device root prepared as for a PC run: the boot
// sequence, committed changes reaching their appliers (seen in the stand-ins'
// log of argument vectors, the trap slots and the saved INI file), factory
// default, reboot, the password step and the event engine it starts.
#include "bounded_waits.h"
#include "device_under_test.h"

#include "ini_element.h"
#include "ipc_layout.h"
#include "snmp_trap_buffer.h"
#include "store_loader.h"
#include "sysv_ipc.h"
#include "text_mail_info.h"
#include "trap_kinds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::DeviceUnderTest;
using testsupport::eventually;
using Setting = DeviceUnderTest::Setting;

// ctlhub in a prepared device root, the test bound to its store and its trap slots.
class HubDevice : public ::testing::Test {
protected:
    // The order matters: ctlhub starts these daemons while booting, so the logging programs and
    // the files from prepareRoot must be in place before startHub.
    void SetUp() override
    {
        // ctlhub's own steps show in the stand-ins' log: the daemons it starts stay stand-ins here.
        for (const char* daemon : {"/userdisk/discoverd", "/userdisk/devupnp", "/userdisk/snmpcfg"})
            ASSERT_EQ(testsupport::runChild({"/usr/bin/install", "-m", "0755", sourceDir() + "/tools/standins/log-args",
                                             root_.file(daemon)},
                                            10s)
                          .status,
                      0);
        prepareRoot();
        startHub();
    }
    void TearDown() override { stopHub(); }

    // A test's own changes to the root before ctlhub starts.
    virtual void prepareRoot() {}

    // A failed ASSERT leaves just this function, so a test that calls it again wraps it in
    // ASSERT_NO_FATAL_FAILURE. The trap slots are attached after the start, once ctlhub has been
    // brought up.
    void startHub()
    {
        ASSERT_TRUE(device_.start({"ctlhub"})) << device_.failure();
        int trapId = OpenShm(ipc::kTrapKey, ipc::kTrapSize);
        ASSERT_GE(trapId, 0);
        traps_ = static_cast<tag_SNMP_Trap_Buffer*>(GetShmBuffer(trapId));
    }

    // ctlhub ends on TERM (on a PC) and ends what it started.
    void stopHub()
    {
        // Tests call stopHub themselves and TearDown calls it again. The null pointer and the
        // running check make the second call do nothing.
        if (traps_ != nullptr)
            RemoveShm(traps_);
        traps_ = nullptr;
        if (device_.running("ctlhub")) {
            EXPECT_EQ(device_.stop("ctlhub"), 0) << hubLog();
        }
    }

    // The failure text is reported here; the result lets a test stop with ASSERT when later checks
    // would make no sense.
    bool commit(const std::vector<Setting>& settings, std::chrono::milliseconds timeout = 10000ms)
    {
        bool applied = device_.commit(settings, timeout);
        EXPECT_TRUE(applied) << device_.failure();
        return applied;
    }
    std::string live(const char* section, const char* key) { return device_.live(section, key); }
    std::string saved(const char* section, const char* key) { return device_.saved(section, key); }
    std::string hubLog() { return device_.log("ctlhub"); }
    std::string standinLog() { return device_.log("standins"); }
    // The added line break ties the match to the end of the line, so a call with further arguments
    // does not count. The start is not tied.
    bool inStandinLog(const std::string& argvLine) { return standinLog().find(argvLine + "\n") != std::string::npos; }
    // Programs started in the background log a little later.
    bool ran(const std::string& argvLine)
    {
        return eventually([&] { return inStandinLog(argvLine); }, 10000ms);
    }
    // Boot already logs calls such as discoverd [stop] and [start]. Without clearing, those lines
    // would satisfy a check meant for a later commit.
    void clearStandinLog() { root_.writeFile("/var/log/standins.log", ""); }

    // The queued trap of that kind, or null.
    const tag_SNMP_Trap_Buffer* queuedTrap(int kind)
    {
        for (int k = 0; k < kTrapSlots; ++k) {
            if (traps_[k].state == kTrapSlotQueued && traps_[k].trapKind == kind)
                return &traps_[k];
        }
        return nullptr;
    }
    // Traps from boot and earlier commits stay in their slots. Freeing them makes a later
    // queuedTrap result belong to the step under test and leaves room for it, since a full table
    // drops new traps.
    void freeTrapSlots()
    {
        for (int k = 0; k < kTrapSlots; ++k)
            traps_[k].state = kTrapSlotFree;
    }

    DeviceUnderTest device_;
    // A reference into device_, which must therefore be declared first.
    TempDeviceRoot& root_ = device_.root;
    tag_SNMP_Trap_Buffer* traps_ = nullptr;
};

// The pid of a live child of parent with that command name, or 0.
int childNamed(pid_t parent, const std::string& name)
{
    // Reads the stat file of each process. The kernel cuts the name there to 15 characters, so a
    // longer name would not be found.
    DIR* proc = opendir("/proc");
    int found = 0;
    // If /proc cannot be opened, the loop ends at once and the result is 0.
    while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        // Entries that are not processes, such as "self", convert to 0 and are skipped below. A
        // process may also end between the listing and the read, which makes getline fail.
        int pid = std::atoi(entry->d_name);
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (pid <= 0 || !std::getline(stat, line))
            continue;
        // The name stands in parentheses and may itself contain blanks or a closing one, so the
        // last one in the line is taken.
        size_t close = line.rfind(')');
        int ppid = 0;
        char state = 0;
        // Two characters on, past the parenthesis and the blank, come state and parent: "812
        // (pinprobe) S 790" gives S and 790. A zombie still has a stat file, so it is ruled out by
        // its state.
        if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z' &&
            line.substr(line.find('(') + 1, close - line.find('(') - 1) == name)
            found = pid;
    }
    if (proc != nullptr)
        closedir(proc);
    return found;
}

TEST_F(HubDevice, BootBringsTheDeviceUpFromTheStoredSettings)
{
    // Each line is awaited on its own; the order of the calls is not checked.
    for (const char* line : {"/var/kivonet/busprep [0] [37e65a96]", "/userdisk/udhcpc [-i] [ixp1] [-f]",
                             "/sbin/ifconfig [ixp1] [192.168.127.100] [netmask] [255.255.255.0]",
                             "/sbin/route [add] [default] [gw] [192.168.127.1]", "/userdisk/discoverd [stop]",
                             "/userdisk/discoverd [start]", "/var/kivonet/serbridged [-p] [1]",
                             "/sbin/route [add] [-net] [239.255.255.250] [netmask] [255.255.255.255] [dev] [ixp1]",
                             "/sbin/route [add] [-net] [239.127.0.100] [netmask] [255.255.255.255] [dev] [ixp1]"})
        EXPECT_TRUE(ran(line)) << line << "\n" << standinLog();
    EXPECT_EQ(standinLog().find("chpasswd"), std::string::npos) << "an empty userpass01 changes no password";

    // Checks the INI file rather than the store, so these values were written back during boot.
    EXPECT_EQ(saved("system", "modelname"), "Q8");
    EXPECT_EQ(saved("system", "serialnumber"), "00001");
    EXPECT_EQ(saved("system", "macaddress"), "02:00:00:01:02:03");
    EXPECT_EQ(live("system", "firmwarebuildtime"), "07120718");
    EXPECT_EQ(live("process", "ctlhub"), "1");
    EXPECT_TRUE(root_.exists("/var/run/devsvr"));

    int mailId = OpenShm(ipc::kTextMailKey, ipc::kTextMailSize);
    ASSERT_GE(mailId, 0);
    auto* mail = static_cast<tag_TextMail_Info*>(GetShmBuffer(mailId));
    EXPECT_EQ(mail[0].state, kTextMailRequested);
    // rfind with start 0 can match just at the beginning, so this tests for a prefix; the time
    // after it varies.
    EXPECT_EQ(std::string(mail[0].subject).rfind("Nuvra Q8 ReBoot at ", 0), 0u) << mail[0].subject;
    EXPECT_NE(std::string(mail[0].subject).find(" IP:192.168.127.100"), std::string::npos);
    EXPECT_STREQ(mail[0].body, "Nuvra Q8 Restart...");
    RemoveShm(mail);

    int engine = 0;
    // The lambda stores the pid on each try. childNamed gives 0 until ctlhub has started the
    // engine, which ends the comparison as false.
    ASSERT_TRUE(eventually([&] { return (engine = childNamed(device_.pid("ctlhub"), "pinprobe")) > 0; })) << hubLog();
    // Stopped here and not left to TearDown, so that the engine's end can be observed.
    stopHub();
    // The engine is ctlhub's child, so the test cannot wait for it and probes with signal 0 until
    // the pid is gone.
    EXPECT_TRUE(eventually([&] { return kill(engine, 0) != 0; })) << "ctlhub ends the engine it started";
}

class HubWithGateway : public HubDevice {
protected:
    void prepareRoot() override
    {
        root_.writeFile("/proc/net/route",
                        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                        "ixp1\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                        "ixp1\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    }
};

TEST_F(HubWithGateway, StaticAddressReachesIfconfigRouteResolverAndTraps)
{
    // The configuration and address traps checked below must come from this commit, not from boot.
    freeTrapSlots();
    clearStandinLog();
    // networktype belongs to the same commit: while the device is on DHCP, a staged address is
    // dropped.
    ASSERT_TRUE(commit({{"network", "networktype", "2"},
                        {"network", "ipaddress", "10.1.2.3"},
                        {"network", "subnet", "255.255.0.0"},
                        {"network", "router", "10.1.0.1"},
                        {"network", "dns01", "10.1.0.53"}}))
        << hubLog();
    EXPECT_EQ(live("additional", "processsuccess"), "1");
    for (const char* line :
         {"/sbin/ifconfig [ixp1] [10.1.2.3] [netmask] [255.255.0.0]",
          "/sbin/route [delete] [default] [gw] [192.168.1.1]", "/sbin/route [add] [default] [gw] [10.1.0.1]",
          "/userdisk/discoverd [stop]", "/userdisk/discoverd [start]"})
        EXPECT_TRUE(ran(line)) << line << "\n" << standinLog();
    EXPECT_EQ(root_.readFile("/etc/resolv.conf"), "nameserver 10.1.0.53\n");

    // One commit queues two traps: the new address as text, and the general change with the number
    // 1.
    const tag_SNMP_Trap_Buffer* moved = queuedTrap(trap_kind::kAddressChanged);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->valueType, kTrapValueText);
    EXPECT_STREQ(moved->text, "10.1.2.3");
    const tag_SNMP_Trap_Buffer* changed = queuedTrap(trap_kind::kConfigurationChanged);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->valueType, kTrapValueInteger);
    EXPECT_EQ(changed->intValue, 1);

    EXPECT_EQ(saved("network", "ipaddress"), "10.1.2.3");
    EXPECT_EQ(saved("network", "router"), "10.1.0.1");
    EXPECT_EQ(live("network", "dhcpupdate"), "0");
}

// networktype stays as it was, so the staged address must vanish without being applied: the pass
// still succeeds, but neither the live row, the file nor the interface changes.
TEST_F(HubDevice, DhcpKeepsTheAddressAndDropsOneStagedFromTheWeb)
{
    freeTrapSlots();
    clearStandinLog();
    ASSERT_TRUE(commit({{"network", "ipaddress", "10.9.9.9"}}));
    EXPECT_EQ(live("network", "ipaddress"), "192.168.127.100");
    EXPECT_EQ(saved("network", "ipaddress"), "192.168.127.100");
    // Exactly kKey: a staged address left pending would be taken up again by the next pass.
    EXPECT_EQ(store::getConfigValueExist("network", "ipaddress")->flags, row_flag::kKey);
    EXPECT_EQ(standinLog().find("ifconfig"), std::string::npos);
    EXPECT_EQ(queuedTrap(trap_kind::kConfigurationChanged), nullptr) << "nothing was applied";
}

TEST_F(HubDevice, EachKindOfChangeReachesItsApplier)
{
    struct Case {
        std::vector<Setting> settings;
        std::vector<const char*> runs;    // argument vectors in the stand-ins' log
        std::vector<Setting> savedValues; // in the INI file afterwards
    } cases[] = {
        {{{"system", "hostname", "Lab encoder"}}, {}, {{"system", "hostname", "Lab encoder"}}},
        {{{"system", "timemethod", "2"}, {"system", "date", "2007/12/07"}, {"system", "time", "18:30:00"}},
         {"/bin/date [-s] [2007-12-07 18:30:00]", "/sbin/hwclock [--systohc]"},
         {{"system", "timemethod", "1"}, {"system", "date", "2007/12/07"}}},
        {{{"multicast", "ipaddress", "239.1.2.3"}},
         {"/sbin/route [del] [-net] [239.127.0.100] [netmask] [255.255.255.255]",
          "/sbin/route [add] [-net] [239.1.2.3] [netmask] [255.255.255.255] [dev] [ixp1]"},
         {{"multicast", "ipaddress", "239.1.2.3"}}},
        {{{"rtsp", "rtspport", "8555"}},
         {"/sbin/route [del] [-net] [239.1.2.3] [netmask] [255.255.255.255]"},
         {{"rtsp", "rtspport", "8555"}}},
        {{{"serial", "baudrate", "9600"}}, {"/var/kivonet/serbridged [-p] [1]"}, {{"serial", "baudrate", "9600"}}},
        {{{"snmp", "rocomm", "lab"}}, {}, {{"snmp", "rocomm", "lab"}}},
        {{{"sequential", "snapshotsec", "10"}}, {}, {{"sequential", "snapshotsec", "10"}}},
        {{{"ddns", "hostname", "cam.example"}}, {}, {{"ddns", "hostname", "cam.example"}}},
        {{{"smtp", "serverip01", "mail.example"}}, {}, {{"smtp", "serverip01", "mail.example"}}},
        {{{"video", "text", "Gate"}, {"video", "size", "3"}}, {}, {{"video", "text", "Gate"}, {"video", "size", "3"}}},
        {{{"audio", "source", "2"}}, {}, {{"audio", "source", "2"}}},
        {{{"httpevent", "server01", "http://10.0.0.5/alarm.cgi"}},
         {},
         {{"httpevent", "server01", "http://10.0.0.5/alarm.cgi"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings[0].section + "/" + c.settings[0].key);
        // Without this, the trap and log lines of the previous case would satisfy the checks of
        // this one.
        freeTrapSlots();
        clearStandinLog();
        ASSERT_TRUE(commit(c.settings)) << hubLog();
        EXPECT_EQ(live("additional", "processsuccess"), "1");
        for (const char* line : c.runs)
            EXPECT_TRUE(ran(line)) << line << "\n" << standinLog();
        // Both places are compared: the file for the save and the live row for the commit.
        for (const Setting& s : c.savedValues) {
            EXPECT_EQ(device_.saved(s.section, s.key), s.value) << s.key;
            EXPECT_EQ(device_.live(s.section, s.key), s.value) << s.key;
        }
        const tag_SNMP_Trap_Buffer* trap = queuedTrap(trap_kind::kConfigurationChanged);
        ASSERT_NE(trap, nullptr);
        EXPECT_EQ(trap->intValue, 1);
    }
}

// Runs through a whole factory default: a stored value, two keys that must be dropped, the reset,
// a commit after it and the restart.
TEST_F(HubDevice, KeysWithoutActionAreDroppedAndFactoryDefaultStillWorks)
{
    // Gives the reset something to undo; the default is an empty contact.
    ASSERT_TRUE(commit({{"system", "contact", "before reset"}}));
    ASSERT_EQ(saved("system", "contact"), "before reset");

    // Neither may stay pending: a pending configfileimport would be the first
    // pending key of additional for ever and hide factorydefault behind it.
    ASSERT_TRUE(commit({{"systemio", "do01", "1"}, {"additional", "configfileimport", "1"}}));
    // The live values stay 0, so the staged ones were dropped and not taken over.
    EXPECT_EQ(live("systemio", "do01"), "0");
    EXPECT_EQ(live("additional", "configfileimport"), "0");
    for (auto [section, key] : {std::pair{"systemio", "do01"}, {"additional", "configfileimport"}})
        EXPECT_EQ(store::getConfigValueExist(section, key)->flags & (row_flag::kPending | row_flag::kMarked), 0) << key;

    clearStandinLog();
    ASSERT_TRUE(commit({{"additional", "factorydefault", "1"}}, 15000ms)) << hubLog();
    EXPECT_FALSE(root_.exists("/inilog/sys_config.ini"));
    EXPECT_TRUE(ran("/var/kivonet/haltdog")) << standinLog();
    EXPECT_TRUE(eventually([this] { return root_.exists("/var/run/restart-request"); }));

    // A commit between the reset and the restart is still served, but it must not bring the file
    // back, or the restart would load the old settings instead of the defaults.
    ASSERT_TRUE(commit({{"system", "contact", "after reset"}}));
    EXPECT_FALSE(root_.exists("/inilog/sys_config.ini")) << "no pass saves over the coming defaults";

    stopHub(); // the restart haltdog asked for
    ASSERT_NO_FATAL_FAILURE(startHub());
    // Neither "before reset" nor "after reset" survived.
    EXPECT_EQ(saved("system", "contact"), "");
    // A request still set after the restart would ask for another reset.
    EXPECT_EQ(live("additional", "factorydefault"), "0");
}

// In contrast to factorydefault, the saved file stays; just the restart is shared.
TEST_F(HubDevice, RebootRequestRunsHaltdog)
{
    clearStandinLog();
    ASSERT_TRUE(commit({{"additional", "firmwareupgradestatus", "1"}}, 15000ms));
    EXPECT_TRUE(ran("/var/kivonet/haltdog")) << standinLog();
    EXPECT_TRUE(root_.exists("/inilog/sys_config.ini"));
    EXPECT_EQ(queuedTrap(trap_kind::kConfigurationChanged), nullptr) << "the status step reports no change";
}

TEST_F(HubDevice, FirmwareUpgradeHandsTheUploadOverOnceTheStreamingServerStopped)
{
    clearStandinLog();
    // Both pointers lead into the shared store, so the thread below sees ctlhub's writes and
    // answers by writing there itself.
    char* serviceStop = store::getConfigValue("additional", "servicestop", 0, nullptr);
    char* released = store::getConfigValue("additional", "startupload1", 0, nullptr);
    // Plays the streaming server: it waits for servicestop and then reports its release in
    // startupload1. It needs its own thread because commit blocks until the pass is over, and the
    // pass waits for this answer.
    std::thread mediaServer([&] {
        if (eventually([&] { return serviceStop[0] == '1'; }))
            std::memcpy(released, "1", 2);
    });
    bool applied = commit({{"additional", "firmwareupgrade", "1"}}, 15000ms);
    // Joined before the ASSERT. Returning with the thread still joinable would end the whole test
    // program. The wait inside the thread is bounded, so the join returns even when servicestop is
    // not set.
    mediaServer.join();
    ASSERT_TRUE(applied) << hubLog();
    EXPECT_TRUE(ran("/userdisk/ledpin [5] [3] [0]")) << standinLog();
    for (const char* program : {"snapsend", "timedsend", "clipsend"})
        EXPECT_EQ(live("process", program), "1") << program;
    EXPECT_EQ(live("additional", "startupload2"), "1");
    // Handing over the upload does not restart the device by itself.
    EXPECT_FALSE(inStandinLog("/var/kivonet/haltdog"));
}

TEST_F(HubDevice, PasswordFollowsUserpass01WithoutEverShowingIt)
{
    const char* secret = "Secret99x";
    clearStandinLog();
    // username02 is the section's first pending key; the password still changes.
    ASSERT_TRUE(commit({{"security", "username02", "guest"}, {"security", "userpass01", secret}}));
    // The log shows how many lines chpasswd received, not their text, so the secret cannot enter
    // it this way.
    EXPECT_TRUE(ran("/usr/sbin/chpasswd (1 line(s) on stdin)")) << standinLog();

    ASSERT_TRUE(commit({{"security", "userpass01", ""}}));
    std::string log = standinLog();
    // The first and last match being the same place means exactly one call, the one from the first
    // commit.
    EXPECT_EQ(log.find("chpasswd"), log.rfind("chpasswd")) << "an empty password changes nothing";

    // Restores the password in the saved settings, because the commit before emptied it and boot
    // skips an empty one.
    ASSERT_TRUE(commit({{"security", "userpass01", secret}}));
    stopHub();
    // Cleared while ctlhub is down, so the line awaited next can come just from the new start.
    clearStandinLog();
    ASSERT_NO_FATAL_FAILURE(startHub());
    EXPECT_TRUE(ran("/usr/sbin/chpasswd (1 line(s) on stdin)")) << "set again at boot";

    // Covers the log of called programs, ctlhub's own output and the system log.
    for (const char* file : {"/var/log/standins.log", "/var/log/ctlhub.log", "/inilog/syslog.dat"})
        EXPECT_EQ(root_.readFile(file).find(secret), std::string::npos) << file;
}

// The installed devupnp merely logs its call and reports no start, so ctlhub's wait runs to its
// limit.
TEST_F(HubDevice, AbsentUpnpDaemonDoesNotFreezeThePass)
{
    clearStandinLog();
    auto start = std::chrono::steady_clock::now();
    // The commit may take 30 seconds, longer than the 20 allowed below, so a slow pass shows up as
    // a missed time limit rather than as a failed commit.
    ASSERT_TRUE(commit({{"upnp", "enable", "1"}}, 30000ms)) << hubLog();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_TRUE(ran("/userdisk/devupnp [start]"));
    EXPECT_NE(hubLog().find("devupnp did not start in time"), std::string::npos);
    // The setting is kept although the daemon did not come up.
    EXPECT_EQ(saved("upnp", "enable"), "1");
}

TEST_F(HubDevice, EngineTurnsARaisedInputIntoATrap)
{
    // Schedules digital input alarms for the whole week, so the result does not depend on the day
    // or hour of the run.
    ASSERT_TRUE(commit({{"dialarm", "enable", "1"}, {"disch", "all", "1"}}));
    // After the commit, because that queues a trap of its own.
    freeTrapSlots();
    char* input = store::getConfigValue("event", "di01", 0, nullptr);
    ASSERT_NE(input, nullptr);
    // Written straight into the live row without a commit; the engine, another process, watches
    // the flag in the shared store. The two bytes are the digit and its terminator.
    std::memcpy(input, "1", 2);
    ASSERT_TRUE(eventually([&] { return queuedTrap(trap_kind::kDigitalInput1) != nullptr; })) << hubLog();
    EXPECT_EQ(input[0], '0') << "the engine consumes the flag";
}

} // namespace
