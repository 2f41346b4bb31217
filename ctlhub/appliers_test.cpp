// ctlhub's appliers and helpers in this process, on a store built by ctlhub's
// own start-up steps: the weekly schedule map, the PTZ driver slots, the
// password step, the process checks, the route table, the resolver file, the
// clock text, the version words and the trap slots.
#include "admin_password.h"
#include "bounded_waits.h"
#include "child_process.h"
#include "local_trap.h"
#include "network_appliers.h"
#include "process_control.h"
#include "schedule_builder.h"
#include "service_appliers.h"
#include "store_test_support.h"
#include "system_appliers.h"

#include "ipc_layout.h"
#include "schedule_map.h"
#include "snmp_trap_buffer.h"
#include "sysv_ipc.h"
#include "trap_kinds.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace store_test;

namespace {

// Each test starts on a fresh device root with a newly booted store, so rows changed by one test
// don't reach the next. The helpers write straight into store rows and check neither that the row
// exists nor that the text fits its field; callers pass known keys and short values.
class Appliers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // System V segments outlive the process that made them. Size 0 and flags 0 look up an
        // existing segment without creating one, and removing it here makes bootStore build a new
        // store instead of meeting old rows.
        int id = shmget(ipc::kConfigStoreKey, 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
        root_.writeFile("/userdisk/sys_config.ini", templateIni());
        ASSERT_TRUE(bootStore());
    }

    tag_IniElement* row(const char* section, const char* key) { return hub::store().find(section, key); }
    void setLive(const char* section, const char* key, const char* value)
    {
        std::strcpy(row(section, key)->value, value);
    }
    // Leaves the rows as a writer would before its commit. The section row needs kPending as well
    // as the key, because an apply pass skips sections without it.
    void stage(const char* section, const char* key, const char* value)
    {
        std::strcpy(row(section, key)->pending, value);
        row(section, key)->flags |= row_flag::kPending;
        hub::getIniElement(section, "")->flags |= row_flag::kPending;
    }
    // An executable stand-in script at a device path.
    void installScript(const std::string& devicePath, const std::string& body)
    {
        root_.writeFile(devicePath, "#!/bin/sh\n" + body);
        chmod(root_.file(devicePath).c_str(), 0755);
    }

    TempDeviceRoot root_;
};

// The schedule sections back at their defaults.
void resetSchedules()
{
    // The cases of a test share one store, so values committed by an earlier case would otherwise
    // leak into the next.
    for (const char* section : {"sequentialsch", "videolosssch", "disch", "motionsch"}) {
        tag_IniElement* sectionRow = hub::store().findSection(section, true);
        // Key rows follow their section row directly, so the first row without kKey ends the
        // section. Each key here must have a default row, since the lookup result is used
        // unchecked.
        for (tag_IniElement* key = sectionRow + 1; key->flags & row_flag::kKey; ++key)
            copyField(key->value, sizeof key->value, hub::getDefaultConfig(section, key->name)->defaultValue);
    }
}

// Each case stages its settings on top of the defaults, builds the map once and compares every
// minute of the week, so a stray minute outside the expected ranges fails too. Day 0 is Sunday and
// day 6 Saturday.
TEST_F(Appliers, ScheduleMapEdgeCases)
{
    // Both ends are minutes of the day and inclusive: 1410 to 1439 is 23:30 to 23:59.
    struct Range {
        int day, first, last;
        // Overlapping schedules are combined by OR. On Friday motionsch gives 0x0700 and disch
        // 0x00f0, so the shared minutes 30 to 59 hold 0x07f0.
        uint16_t word;
    };
    // The "end" keys hold a length, not a clock time. Monday 23:30 with 01:00 runs 60 minutes, 30
    // on Monday and 30 on Tuesday; Friday 00:30 with 01:00 covers minutes 30 to 89. The untouched
    // default window is one minute at 00:00. With "all" at 1 the whole week is filled, while 2
    // switches the schedule off even for an enabled day.
    struct Case {
        const char* what;
        std::vector<std::array<const char*, 3>> settings;
        std::vector<Range> ranges; // every other minute of the week is 0
    } cases[] = {
        {"across midnight",
         {{"sequentialsch", "monenable", "1"},
          {"sequentialsch", "monbegin", "23:30"},
          {"sequentialsch", "monend", "01:00"}},
         {{1, 1410, 1439, 0x0008}, {2, 0, 29, 0x0008}}},
        {"Saturday into Sunday",
         {{"videolosssch", "satenable", "1"},
          {"videolosssch", "satbegin", "23:00"},
          {"videolosssch", "satend", "02:00"}},
         {{6, 1380, 1439, 0x0001}, {0, 0, 59, 0x0001}}},
        {"default window, day disabled", {}, {}},
        {"default window, day enabled", {{"disch", "wenenable", "1"}}, {{3, 0, 0, 0x00f0}}},
        {"window of length 0",
         {{"disch", "thuenable", "1"}, {"disch", "thubegin", "08:00"}, {"disch", "thuend", "00:00"}},
         {}},
        {"all",
         {{"motionsch", "all", "1"}, {"motionsch", "monenable", "1"}},
         {{0, 0, 1439, 0x0700},
          {1, 0, 1439, 0x0700},
          {2, 0, 1439, 0x0700},
          {3, 0, 1439, 0x0700},
          {4, 0, 1439, 0x0700},
          {5, 0, 1439, 0x0700},
          {6, 0, 1439, 0x0700}}},
        {"all neither 0 nor 1", {{"motionsch", "all", "2"}, {"motionsch", "monenable", "1"}}, {}},
        {"two schedules in one minute",
         {{"motionsch", "friend", "01:00"},
          {"motionsch", "frienable", "1"},
          {"disch", "frienable", "1"},
          {"disch", "fribegin", "00:30"},
          {"disch", "friend", "01:00"}},
         {{5, 0, 29, 0x0700}, {5, 30, 59, 0x07f0}, {5, 60, 89, 0x00f0}}},
    };
    int id = OpenShm(ipc::kScheduleMapKey, ipc::kScheduleMapSize);
    ASSERT_GE(id, 0);
    const auto* segment = static_cast<const uint8_t*>(GetShmBuffer(id));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetSchedules();
        std::memset(const_cast<uint8_t*>(segment), 0xff, ipc::kScheduleMapSize); // the build starts from zero
        for (const auto& s : c.settings)
            stage(s[0], s[1], s[2]);
        // Called directly, without an apply pass, so it has to commit the staged values itself
        // besides building the map; the last loop of the case checks that.
        hub::loadScheduleConfig();
        for (int day = 0; day < schedule::kDays; ++day) {
            for (int minute = 0; minute < schedule::kMinutesPerDay; ++minute) {
                uint16_t expected = 0;
                for (const Range& r : c.ranges) {
                    if (r.day == day && minute >= r.first && minute <= r.last)
                        expected = r.word;
                }
                // A minute takes two bytes. Tuesday 00:29 is day 2, minute 29: (2 * 1440 + 29) * 2
                // = byte 5818.
                size_t at = size_t(day * schedule::kMinutesPerDay + minute) * 2;
                // The high byte comes first whatever the host's byte order, so the word is put
                // together from single bytes. ASSERT stops at the first wrong minute instead of
                // reporting thousands.
                ASSERT_EQ(segment[at] << 8 | segment[at + 1], expected) << "day " << day << " minute " << minute;
            }
        }
        // The segment is larger than the map. These bytes were filled with 0xff too, so zeros here
        // show that the build clears the whole segment.
        for (int at = int(sizeof(tag_ScheduleMap)); at < ipc::kScheduleMapSize; ++at)
            ASSERT_EQ(segment[at], 0) << "beyond the map at " << at;
        for (const auto& s : c.settings) {
            EXPECT_STREQ(row(s[0], s[1])->value, s[2]);
            // Exactly kKey means that both the pending and the marked bit are gone.
            EXPECT_EQ(row(s[0], s[1])->flags, row_flag::kKey);
        }
    }
    RemoveShm(const_cast<uint8_t*>(segment));
}

// Closing the gap at slot 07 moves the later slots down by one and renames their files to the new
// slot number: C goes from 08 to 07 and its file from 08.so to 07.so. E has no file, so its file
// name stays empty in slot 09.
TEST_F(Appliers, DriverSlotsCloseTheFirstGap)
{
    struct Slot {
        const char *name, *file;
    };
    auto check = [&](int slot, const Slot& s) {
        char key[16];
        std::snprintf(key, sizeof key, "drivers%02d", slot);
        EXPECT_STREQ(row("camctrl", key)->value, s.name) << slot;
        std::snprintf(key, sizeof key, "drvfile%02d", slot);
        EXPECT_STREQ(row("camctrl", key)->value, s.file) << slot;
    };
    // Slot 07's driver was deleted; 08 and 09 hold uploaded files, 10 a name only.
    const Slot before[] = {{"A", "/inilog/06.so"}, {"", ""}, {"C", "/inilog/08.so"}, {"D", "/inilog/09.so"}, {"E", ""}};
    for (int slot = 6; slot <= 10; ++slot) {
        char key[16];
        std::snprintf(key, sizeof key, "drivers%02d", slot);
        // Set live rather than staged, because applyCamCtrl commits the section before it calls
        // CamCtrl_Setting.
        setLive("camctrl", key, before[slot - 6].name);
        std::snprintf(key, sizeof key, "drvfile%02d", slot);
        setLive("camctrl", key, before[slot - 6].file);
        // The content names the driver, which later proves that the file moved along with its row.
        if (before[slot - 6].file[0] != '\0')
            root_.writeFile(before[slot - 6].file, "driver " + std::string(before[slot - 6].name));
    }
    hub::CamCtrl_Setting();
    const Slot after[] = {{"A", "/inilog/06.so"}, {"C", "/inilog/07.so"}, {"D", "/inilog/08.so"}, {"E", ""}, {"", ""}};
    for (int slot = 6; slot <= 10; ++slot)
        check(slot, after[slot - 6]);
    EXPECT_EQ(root_.readFile("/inilog/07.so"), "driver C");
    EXPECT_EQ(root_.readFile("/inilog/08.so"), "driver D");
    // The last file was moved, not copied.
    EXPECT_FALSE(root_.exists("/inilog/09.so"));

    hub::CamCtrl_Setting(); // no gap before the empty tail: nothing moves
    for (int slot = 6; slot <= 10; ++slot)
        check(slot, after[slot - 6]);
}

TEST_F(Appliers, PasswordLineGoesOnlyToChpasswdsInput)
{
    // The script records its argument count and its input separately. A count of 0 shows that the
    // password is not on the command line, where a process listing would reveal it.
    installScript("/usr/sbin/chpasswd", "echo \"$#\" > \"$NUVRA_ROOT/tmp/argc\"; cat > \"$NUVRA_ROOT/tmp/stdin\"\n");
    // Blank, quote, dollar sign and semicolon have to arrive unchanged, which they would not if a
    // shell interpreted the text.
    EXPECT_EQ(hub::ApplyAdminPassword("admin", "pa ss'$(x);word"), 0);
    EXPECT_EQ(root_.readFile("/tmp/stdin"), "admin:pa ss'$(x);word\n");
    EXPECT_EQ(root_.readFile("/tmp/argc"), "0\n");

    // chpasswd reads one account:password pair per line and splits at the first colon. A line
    // break in the password would add a second pair for root, and "ad:min" with "secret12" would
    // be read as account "ad" with password "min:secret12".
    struct Refused {
        const char *account, *password;
    } refused[] = {
        {"admin", ""}, {"admin", "new\nroot:owned"}, {"admin", "x\r"}, {"ad:min", "secret12"}, {"admin\n", "secret12"}};
    for (const Refused& r : refused) {
        // A recording left from an earlier run would look like a run of chpasswd.
        std::remove(root_.file("/tmp/stdin").c_str());
        EXPECT_EQ(hub::ApplyAdminPassword(r.account, r.password), -1) << r.password;
        EXPECT_FALSE(root_.exists("/tmp/stdin")) << "chpasswd did not run";
    }

    std::remove(root_.file("/usr/sbin/chpasswd").c_str());
    EXPECT_EQ(hub::ApplyAdminPassword("admin", "secret12"), -1) << "a missing tool is a failure";
}

TEST_F(Appliers, PidsAreCheckedBeforeUse)
{
    // A result of 0 means no usable pid. Passed to kill, 0 would signal the caller's own group and
    // a negative number another group, pid 1 is init, and 9999999999 does not fit a 32-bit int.
    struct Text {
        const char* text;
        int pid;
    } texts[] = {{"1234", 1234}, {"0", 0}, {"1", 0}, {"", 0}, {"12a", 0}, {"-5", 0}, {" 42", 0}, {"9999999999", 0}};
    for (const Text& t : texts)
        EXPECT_EQ(hub::parsePid(t.text), t.pid) << t.text;

    testsupport::ChildProcess sleeper({"/bin/sleep", "30"});
    const pid_t other = sleeper.pid();
    // Both files hold the same live pid, so only the name check can tell the two answers apart.
    root_.writeFile("/var/run/mediasrv.pid", std::to_string(other));
    root_.writeFile("/var/run/sleep.pid", std::to_string(other));
    ASSERT_TRUE(testsupport::eventually([&] { return hub::processIsNamed(other, "sleep"); }))
        << "the child has become sleep";
    EXPECT_EQ(hub::IsProcessRunning("mediasrv"), -1) << "a pid file naming another program";
    EXPECT_EQ(hub::IsProcessRunning("sleep"), other);

    // devupnp's flag holds a pid that is not devupnp: nothing is signalled,
    // and the stale flags are cleared instead of waited for.
    setLive("process", "devupnp1", std::to_string(other).c_str());
    setLive("process", "devupnp2", std::to_string(other).c_str());
    hub::UPnP_Setting();
    EXPECT_TRUE(sleeper.running());
    EXPECT_STREQ(row("process", "devupnp1")->value, "0");
    EXPECT_STREQ(row("process", "devupnp2")->value, "0");

    sleeper.stop();
    EXPECT_EQ(hub::IsProcessRunning("sleep"), -1) << "a pid file outliving its process";
}

TEST_F(Appliers, BackgroundChildrenAreFoundByPidAndEnded)
{
    // exec keeps the shell's pid for sleep. Without it, killing that pid would end the shell and
    // leave sleep running.
    installScript("/userdisk/udhcpc", "exec sleep 30\n");
    EXPECT_TRUE(hub::start_udhcp());
    int pid = hub::IsProcessRunning("udhcpc");
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(hub::start_udhcp()) << "already running";
    hub::stop_udhcp();
    EXPECT_EQ(hub::IsProcessRunning("udhcpc"), -1);
    // Signal 0 merely probes for the pid. A killed child that nobody waited for would still be
    // found, so a failure proves both steps.
    EXPECT_NE(kill(pid, 0), 0) << "killed and collected";
}

TEST_F(Appliers, RouteTableAndResolverFile)
{
    EXPECT_EQ(hub::defaultGateway(), "") << "no route table";
    // Addresses here are hexadecimal with the bytes reversed: FE01A8C0 reads C0.A8.01.FE, which is
    // 192.168.1.254. The rows before it fail one by one: a destination other than 0, an unreadable
    // gateway, and flags 0001 without the gateway bit 0002.
    root_.writeFile("/proc/net/route",
                    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                    "ixp1\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
                    "ixp1\t00000000\tzz\t0003\t0\t0\t0\t00000000\n"
                    "ixp1\t00000000\t0101A8C0\t0001\t0\t0\t0\t00000000\n"
                    "ixp1\t00000000\tFE01A8C0\t0003\t0\t0\t0\t00000000\n");
    EXPECT_EQ(hub::defaultGateway(), "192.168.1.254");

    hub::setDnsServerIp("10.0.0.53", "");
    EXPECT_EQ(root_.readFile("/etc/resolv.conf"), "nameserver 10.0.0.53\n");
    hub::setDnsServerIp("10.0.0.1\nnameserver 6.6.6.6", "10.0.0.2");
    EXPECT_EQ(root_.readFile("/etc/resolv.conf"), "nameserver 10.0.0.2\n");

    for (const char* bad : {"", "-net", "10.0.0", "10.0.0.1 ", "999.1.1.1"})
        EXPECT_FALSE(hub::isDottedAddress(bad)) << bad;
    EXPECT_TRUE(hub::isDottedAddress("239.255.255.250"));
}

TEST_F(Appliers, ClockTextAndFirmwareVersion)
{
    EXPECT_EQ(hub::clockSettingText("2007/12/07", "18:30:00"), "2007-12-07 18:30:00");
    // An empty text is the refusal. Out-of-range numbers, a missing seconds part and anything
    // after the expected form are turned down, so no extra words reach the date command.
    for (auto [date, time] : {std::pair{"2007/13/07", "18:30:00"},
                              {"2007/12/07", "18:30"},
                              {"2007/12/07", "25:00:00"},
                              {"07/12/2007 -s", "18:30:00"},
                              {"2007/12/07", "18:30:00;reboot"}})
        EXPECT_EQ(hub::clockSettingText(date, time), "") << date << " " << time;

    // The major part sits in the top byte, the minor in the next and the patch in the low 16 bits;
    // a patch of 0 is left out of the text.
    EXPECT_EQ(hub::formatFirmwareVersion(1u << 24 | 2u << 16 | 3), "1.2.3");
    EXPECT_EQ(hub::formatFirmwareVersion(1u << 24 | 2u << 16), "1.2");
    // The file holds two versions and 2.5.7 is the one reported. Unreadable text and a missing
    // file both give 0.
    root_.writeFile("/var/kivonet/root_version", "1.0.0 2.5.7\n");
    root_.writeFile("/userdisk/userdisk_version", "garbage");
    EXPECT_EQ(hub::readVersionFile("/var/kivonet/root_version"), 2u << 24 | 5u << 16 | 7u);
    EXPECT_EQ(hub::readVersionFile("/userdisk/userdisk_version"), 0u);
    EXPECT_EQ(hub::readVersionFile("/nowhere"), 0u);
    // Packed versions compare as plain numbers because the major part is highest; this sets just a
    // lower bound.
    EXPECT_GE(hub::getFirmwareVersion(), 2u << 24 | 5u << 16 | 7u);
}

TEST_F(Appliers, LocalTrapTakesTheFirstFreeSlotOrIsDropped)
{
    int id = OpenShm(ipc::kTrapKey, ipc::kTrapSize);
    auto* slots = static_cast<tag_SNMP_Trap_Buffer*>(GetShmBuffer(id));
    EXPECT_EQ(slots[0].state, kTrapSlotQueued) << "the cold-start trap from creation";
    EXPECT_EQ(hub::SendLocalTrap(trap_kind::kAddressChanged, kTrapValueText, "10.1.2.3"), 1);
    EXPECT_EQ(slots[1].state, kTrapSlotQueued);
    EXPECT_EQ(slots[1].trapKind, trap_kind::kAddressChanged);
    EXPECT_STREQ(slots[1].text, "10.1.2.3");
    // Slots 0 and 1 are already queued, so this fills the table and the next trap is dropped with
    // result 0.
    for (int k = 2; k < kTrapSlots; ++k)
        slots[k].state = kTrapSlotQueued;
    EXPECT_EQ(hub::SendLocalTrap(trap_kind::kConfigurationChanged, kTrapValueInteger, nullptr), 0);
    // A slot freed in the middle is found again, so the search starts from the beginning and does
    // not continue after the last slot used.
    slots[3].state = kTrapSlotFree;
    EXPECT_EQ(hub::SendLocalTrap(trap_kind::kConfigurationChanged, kTrapValueInteger, nullptr), 1);
    EXPECT_EQ(slots[3].trapKind, trap_kind::kConfigurationChanged);
    // An integer trap carries 1 although the caller passes no number, and a null text becomes an
    // empty one.
    EXPECT_EQ(slots[3].intValue, 1);
    EXPECT_EQ(slots[3].text[0], '\0');
    RemoveShm(slots);
}

} // namespace
