// The library's lookups and transactions against a store built by ctlhub's own
// start-up steps in this process (apply passes are run by hand).
#include "cfgcore_exports.h"
#include "cfgcore_internal.h"
#include "store_errors.h"

#include "store_test_support.h"

#include "ipc_layout.h"
#include "sysv_ipc.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <sys/sem.h>
#include <sys/shm.h>
#include <thread>

using namespace store_test;

namespace {

// Exercises the library's lookups, transactions, validation and attach steps on a store that SetUp
// boots inside the test process. The fixture object is new for each test, with its own device root
// and INI file. A test of a commit takes the lock, stages values, calls startProcess and then
// applyCommit, which plays ctlhub's part. Many tests write straight into the shared rows through
// the pointers that lookups return, which sets up a live value without a transaction.
class Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The INI file has to exist before bootStore, which builds the rows from it, and the
        // library can attach only once the boot has made the segment.
        root_.writeFile("/userdisk/sys_config.ini", templateIni());
        ASSERT_TRUE(bootStore());
        ASSERT_EQ(initConfigShareMemory(), 1);
        semId_ = hub::hubIpc().storeSemId;
    }
    void TearDown() override { endConfigShareMemory(); }

    // Semaphore 0 is the store lock, 1 when free and 0 when taken; semaphore 1 holds the commit
    // signals not yet taken.
    int semValue(int n) { return semctl(semId_, n, GETVAL); }
    // Points into the shared segment, so writing through it changes the store. The helpers below
    // dereference it unchecked and must be given keys that exist.
    tag_IniElement* row(const char* section, const char* key) { return getConfigValueExist(section, key); }
    std::string value(const char* section, const char* key) { return row(section, key)->value; }
    bool pending(const char* section, const char* key) { return row(section, key)->flags & row_flag::kPending; }
    // An empty key selects the section's own row, whose pending bit says that one of its keys is
    // staged or marked.
    bool sectionPending(const char* section) { return getIniElement(section, "")->flags & row_flag::kPending; }

    // ctlhub's side of a commit: take the signal, apply, release the lock.
    void applyCommit()
    {
        // Waits up to a second for the signal. On failure the assertion leaves only this helper,
        // before the pass runs or the lock is freed.
        ASSERT_EQ(P_Sem_handover_timed(semId_, 1, 1000), 0);
        hub::RunApplyPass();
        // The release comes after the pass, so no other writer can stage values while they are
        // being applied.
        V_Sem_handover(semId_, 0);
    }

    TempDeviceRoot root_;
    int semId_ = -1;
};

TEST_F(Store, LookupsFindRowsInTheSegment)
{
    char* success = getConfigValue("additional", "processsuccess", 0, nullptr);
    ASSERT_NE(success, nullptr);
    // Two bytes, the digit and its terminator. The hub's own lookup then sees the write, which
    // shows that both sides share one row.
    std::memcpy(success, "1", 2);
    EXPECT_STREQ(hub::getConfigValue("additional", "processsuccess", nullptr, nullptr), "1");

    tag_IniElement* network = getIniElement("network", "");
    ASSERT_NE(network, nullptr);
    EXPECT_STREQ(network->name, "network");
    EXPECT_EQ(network->flags, row_flag::kSection);
    EXPECT_EQ(getIniElement("network", "nosuchkey"), nullptr);
    EXPECT_EQ(getIniElement("nosuchsection", ""), nullptr);

    char fallback[] = "fallback";
    // Compares pointers: a failed lookup hands back the caller's fallback itself, not a copy of
    // it.
    EXPECT_EQ(getConfigValue("nosuchsection", "ipaddress", 0, fallback), fallback);
    EXPECT_EQ(getConfigValue("network", "nosuchkey", 0, nullptr), nullptr);

    // The same key name in two sections means two rows.
    EXPECT_NE(row("upnp", "enable"), row("audio", "enable"));
    EXPECT_EQ(value("audio", "enable"), "1");
    EXPECT_EQ(value("upnp", "enable"), "0");
    EXPECT_NE(row("extraflag", "printmsg"), nullptr);
    // The key exists, but in extraflag, so a search must not run on past the end of the named
    // section.
    EXPECT_EQ(getConfigValue("additional", "printmsg", 0, fallback), fallback);
    // A section's name is not a key of that section.
    EXPECT_EQ(getConfigValue("network", "network", 0, fallback), fallback);

    // Also pins the position of this row in the segment, counted from zero.
    EXPECT_STREQ(getConfigShareMemory()[11].name, "processsuccess");
    EXPECT_STREQ(getConfigShareMemory()[11].value, "1");
    EXPECT_STREQ(getSystemConfig("system", "hostname")->defaultValue, "Nuvra Q8 Video Encoder");
    // This key has a row in the store but none in the default table.
    EXPECT_EQ(getSystemConfig("additional", "processsuccess"), nullptr);
}

// Bit 1 stands for readable and bit 2 for writable, so 3 is both and 0 neither. The processsuccess
// row, which has no default row, carries 0.
TEST_F(Store, AccessBytesComeFromTheDefaultTable)
{
    EXPECT_EQ(row("system", "firmwareversion")->access, 1);
    EXPECT_EQ(row("system", "hostname")->access, 3);
    EXPECT_EQ(row("network", "dhcpupdate")->access, 0);
    EXPECT_EQ(row("additional", "factorydefault")->access, 2);
    EXPECT_EQ(row("additional", "processsuccess")->access, 0);
    EXPECT_EQ(row("event", "di01status")->access, 1);
}

TEST_F(Store, CopiedValueIsCutToTheBuffer)
{
    // Room for five characters and the terminator, so the copy ends after "Nuvra" while the
    // returned pointer still leads to the whole live value.
    char buffer[6];
    char* live = getConfigValue1("system", "hostname", buffer, sizeof buffer, "none");
    EXPECT_STREQ(buffer, "Nuvra");
    EXPECT_STREQ(live, "Nuvra Q8 Video Encoder");
    // For a missing key the fallback is both returned and copied into the buffer.
    EXPECT_STREQ(getConfigValue1("system", "nosuchkey", buffer, sizeof buffer, "none"), "none");
    EXPECT_STREQ(buffer, "none");
    // A null buffer of size zero is accepted, and a null fallback comes back as null.
    EXPECT_EQ(getConfigValue1("system", "nosuchkey", nullptr, 0, nullptr), nullptr);
}

TEST_F(Store, LongestInputPerKey)
{
    // The expected lengths follow the value's format: 15 for a full dotted address, 5 for a port
    // up to 65535 or for HH:MM, 10 for a date, 8 for a time. The result is 0 for video/size and
    // system/macaddress, and -1 for a key that does not exist.
    struct {
        const char* section;
        const char* key;
        int expected;
    } cases[] = {
        {"system", "hostname", 40},  {"network", "ipaddress", 15}, {"network", "subnet", 15}, {"http", "httpport", 5},
        {"system", "date", 10},      {"system", "time", 8},        {"disch", "sunbegin", 5},  {"video", "size", 0},
        {"system", "macaddress", 0}, {"system", "nosuchkey", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getIniElementMaxValue(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST_F(Store, PrintsOnlyWhilePrintmsgIsOne)
{
    std::memcpy(row("extraflag", "printmsg")->value, "1", 2);
    ::testing::internal::CaptureStdout();
    my_printf("%s=%d\n", "answer", 42);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "answer=42\n");

    // The flag is read again on each call, so clearing it in the shared row silences the next
    // print without a new attach.
    std::memcpy(row("extraflag", "printmsg")->value, "0", 2);
    ::testing::internal::CaptureStdout();
    my_printf("%s=%d\n", "answer", 42);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(Store, CommittedValueIsAppliedAndSaved)
{
    ASSERT_EQ(lockConfigSetting(), 0);
    EXPECT_EQ(semValue(0), 0);
    EXPECT_EQ(setConfigValue("smtp", "serverip01", "10.1.2.3", 0), 1);
    // The blanks on both sides are trimmed before staging, so the pending text is "Gate".
    EXPECT_EQ(setConfigValue("system", "hostname", "  Gate  ", 0), 1);
    EXPECT_TRUE(pending("smtp", "serverip01"));
    EXPECT_TRUE(sectionPending("smtp"));
    EXPECT_EQ(value("smtp", "serverip01"), "") << "staging never touches the live value";
    EXPECT_STREQ(row("system", "hostname")->pending, "Gate");
    // Cleared by hand so that the "1" found after the pass can only have been written by the pass.
    std::memcpy(getConfigValue("additional", "processsuccess", 0, nullptr), "0", 2);
    EXPECT_EQ(startProcess(), 1);
    // startProcess has raised the commit signal without freeing the lock; from here on the release
    // is ctlhub's job.
    EXPECT_EQ(semValue(1), 1);
    EXPECT_EQ(semValue(0), 0) << "the lock stays taken until ctlhub has applied";

    applyCommit();
    EXPECT_EQ(value("smtp", "serverip01"), "10.1.2.3");
    EXPECT_EQ(value("system", "hostname"), "Gate");
    EXPECT_FALSE(pending("smtp", "serverip01"));
    EXPECT_FALSE(sectionPending("smtp"));
    EXPECT_EQ(value("additional", "processsuccess"), "1");
    EXPECT_EQ(semValue(0), 1);
    // The pass also writes the store to the INI file, and the temporary file must be gone once it
    // is done.
    std::string saved = root_.readFile("/inilog/sys_config.ini");
    EXPECT_EQ(iniValue(saved, "smtp", "serverip01"), "10.1.2.3");
    EXPECT_EQ(iniValue(saved, "system", "hostname"), "Gate");
    EXPECT_FALSE(root_.exists("/inilog/temp.ini"));
}

TEST_F(Store, StagingTwiceKeepsTheLastValue)
{
    ASSERT_EQ(lockConfigSetting(), 0);
    setConfigValue("video", "text", "first", 0);
    // The new value is compared with the live one, not with the staged "first", so it simply
    // overwrites the pending text.
    setConfigValue("video", "text", "second", 0);
    EXPECT_STREQ(row("video", "text")->pending, "second");
    // Abandons the transaction, which clears the staged text and frees the lock for later writers.
    EXPECT_EQ(resetConfigLock(), 0);
}

TEST_F(Store, StagingBackToTheLiveValueWithdrawsTheStagedOne)
{
    ASSERT_EQ(lockConfigSetting(), 0);
    EXPECT_EQ(setConfigValue("smtp", "username01", "changed", 0), 1);
    // The live value of username01 is empty, so staging "" means no change and takes back
    // "changed".
    EXPECT_EQ(setConfigValue("smtp", "username01", "", 0), 1); // the live value
    EXPECT_FALSE(pending("smtp", "username01"));
    EXPECT_FALSE(sectionPending("smtp")) << "no other key of the section is staged";
    EXPECT_EQ(setConfigValue("smtp", "serverip01", "10.0.0.2", 0), 1);
    EXPECT_EQ(setConfigValue("smtp", "username01", "again", 0), 1);
    // This time serverip01 is staged as well, so withdrawing username01 must leave the section's
    // pending bit set, or the mark would no longer cover the remaining key.
    EXPECT_EQ(setConfigValue("smtp", "username01", "", 0), 1);
    EXPECT_TRUE(sectionPending("smtp")) << "smtp/serverip01 is still staged";
    ASSERT_EQ(startProcess(), 1);
    applyCommit();
    EXPECT_EQ(value("smtp", "username01"), "");
    EXPECT_EQ(value("smtp", "serverip01"), "10.0.0.2");
}

TEST_F(Store, ReadOnlyKeysAreSkippedUnlessModeTwo)
{
    ASSERT_EQ(lockConfigSetting(), 0);
    // Mode 0 on a key without write access reports success but stages nothing, so a caller can't
    // tell from the code that the value was skipped.
    EXPECT_EQ(setConfigValue("system", "firmwareversion", "9.9.9", 0), 1);
    EXPECT_FALSE(pending("system", "firmwareversion"));
    EXPECT_FALSE(sectionPending("system"));
    EXPECT_EQ(setConfigValue("system", "firmwareversion", "9.9.9", 2), 1);
    EXPECT_TRUE(pending("system", "firmwareversion"));
    // A line break would split the INI line, so it is refused in mode 2 as well; mode 2 lifts only
    // the write access check.
    EXPECT_EQ(setConfigValue("system", "firmwareversion", "9.9\n[evil]", 2), store_error::kBadCharacter);
    EXPECT_FALSE(pending("system", "firmwareversion")) << "a failure drops every staged value";
    // Committing after an error applies nothing, but it does free the lock, as the next line
    // checks.
    EXPECT_EQ(startProcess(), store_error::kCommitAfterError);
    EXPECT_EQ(semValue(0), 1);
}

TEST_F(Store, MarkedKeyKeepsItsLiveValue)
{
    ASSERT_EQ(lockConfigSetting(), 0);
    EXPECT_EQ(setConfigValue("image", "brightness", "3", 0), 1);
    EXPECT_EQ(setConfigValue("image", "contrast", "2", 0), 1);
    // Mode 1 validates "4" but doesn't store it; it only adds the mark beside the "2" already
    // staged. The pass then drops both flags and leaves the live "0", while brightness in the same
    // section still becomes "3".
    EXPECT_EQ(setConfigValue("image", "contrast", "4", 1), 1);
    EXPECT_EQ(row("image", "contrast")->flags & (row_flag::kPending | row_flag::kMarked),
              row_flag::kPending | row_flag::kMarked);
    ASSERT_EQ(startProcess(), 1);
    applyCommit();
    EXPECT_EQ(value("image", "brightness"), "3");
    EXPECT_EQ(value("image", "contrast"), "0");
    EXPECT_EQ(row("image", "contrast")->flags, row_flag::kKey);
}

// Each case stages a valid value first, then fails. The failure must clear the earlier value, and
// later valid calls must return the same code without staging. startProcess ends each round by
// freeing the lock, without which the next round's lockConfigSetting would time out.
TEST_F(Store, FirstFailureIsStickyAndDropsEverythingStaged)
{
    struct Case {
        const char* section;
        const char* key;
        std::string value;
        int expected;
    } failures[] = {
        {"network", "ipaddress", "999.1.1.1", store_error::kInvalidIP},
        {"network", "nosuchkey", "1", store_error::kItemNotExist},
        {"nosuchsection", "ipaddress", "1", store_error::kItemNotExist},
        {"system", "hostname", std::string(101, 'a'), store_error::kStringLength},
    };
    for (const Case& c : failures) {
        ASSERT_EQ(lockConfigSetting(), 0);
        EXPECT_EQ(setConfigValue("system", "contact", "someone", 0), 1);
        EXPECT_EQ(setConfigValue(c.section, c.key, c.value.c_str(), 0), c.expected) << c.key;
        EXPECT_FALSE(pending("system", "contact")) << c.key;
        EXPECT_FALSE(sectionPending("system")) << c.key;
        EXPECT_EQ(setConfigValue("system", "location", "valid", 0), c.expected) << c.key;
        EXPECT_FALSE(pending("system", "location")) << c.key;
        EXPECT_EQ(startProcess(), store_error::kCommitAfterError) << c.key;
        EXPECT_EQ(semValue(0), 1) << c.key;
        EXPECT_EQ(semValue(1), 0) << c.key;
    }
}

TEST_F(Store, MulticastPortsMustBeTwoApart)
{
    ASSERT_EQ(lockConfigSetting(), 0);
    // Accepted while staging, since the distance is checked only at commit, when both ports have
    // their final values. The commit then fails because 5557 is less than 2 away from the live
    // audio port.
    EXPECT_EQ(setConfigValue("multicast", "videoport", "5557", 0), 1);
    EXPECT_EQ(startProcess(), store_error::kMulticastPortsClose);
    // A refused commit cleans up fully: the staged port is gone, the lock is free and no signal
    // was sent to ctlhub.
    EXPECT_FALSE(pending("multicast", "videoport"));
    EXPECT_EQ(semValue(0), 1);
    EXPECT_EQ(semValue(1), 0);

    ASSERT_EQ(lockConfigSetting(), 0);
    EXPECT_EQ(setConfigValue("multicast", "videoport", "6000", 0), 1);
    // A distance of exactly 2 is enough.
    EXPECT_EQ(setConfigValue("multicast", "audioport", "6002", 0), 1);
    EXPECT_EQ(startProcess(), 1);
    applyCommit();
    EXPECT_EQ(value("multicast", "videoport"), "6000");
    EXPECT_EQ(value("multicast", "audioport"), "6002");
}

TEST_F(Store, UserNamesMustDifferIncludingNamesStagedInTheSameTransaction)
{
    ASSERT_EQ(lockConfigSetting(), 0);
    EXPECT_EQ(setConfigValue("security", "username02", "admin", 0), store_error::kUserNameDuplicate);
    // The lock is a plain semaphore that doesn't know its owner, so a second attempt by the same
    // process times out too. The library still counts the lock as held, which is why
    // resetConfigLock can release it.
    ASSERT_EQ(lockConfigSetting(), 1) << "the failed transaction still holds the lock";
    ASSERT_EQ(resetConfigLock(), 0);

    ASSERT_EQ(lockConfigSetting(), 0);
    EXPECT_EQ(setConfigValue("security", "username02", "bob", 0), 1);
    // "bob" is only staged for username02, yet it already counts as taken.
    EXPECT_EQ(setConfigValue("security", "username03", "bob", 0), store_error::kUserNameDuplicate);
    EXPECT_EQ(startProcess(), store_error::kCommitAfterError);

    ASSERT_EQ(lockConfigSetting(), 0);
    EXPECT_EQ(setConfigValue("security", "username02", "bob", 0), 1);
    EXPECT_EQ(setConfigValue("security", "username03", "carol", 0), 1);
    // The live name is empty, so this withdraws "bob" and frees the name for username04 within the
    // same transaction.
    EXPECT_EQ(setConfigValue("security", "username02", "", 0), 1); // withdrawn
    EXPECT_EQ(setConfigValue("security", "username04", "bob", 0), 1);
    EXPECT_EQ(resetConfigLock(), 0);
}

TEST_F(Store, PortsMustDifferFromEveryPortOfTheGroup)
{
    // The new port is compared with the effective value of each row in the default table's port
    // group, whichever section the row is in.
    EXPECT_EQ(checkValueValid("rtsp", "rtspport", "80"), store_error::kPortDuplicate);   // http/httpport
    EXPECT_EQ(checkValueValid("rtsp", "rtspport", "32"), store_error::kPortDuplicate);   // alarmbasic/delaysec
    EXPECT_EQ(checkValueValid("rtsp", "rtspport", "5556"), store_error::kPortDuplicate); // multicast/videoport
    EXPECT_EQ(checkValueValid("rtsp", "rtspport", "8554"), 1);
    // The key's own row is left out of the comparison, or writing back an unchanged port would
    // fail.
    EXPECT_EQ(checkValueValid("rtsp", "rtspport", "554"), 1) << "its own live value";

    ASSERT_EQ(lockConfigSetting(), 0);
    EXPECT_EQ(setConfigValue("http", "httpport", "8080", 0), 1);
    EXPECT_EQ(setConfigValue("rtsp", "rtspport", "8080", 0), store_error::kPortDuplicate) << "a staged port counts";
    EXPECT_EQ(startProcess(), store_error::kCommitAfterError);
}

TEST_F(Store, CheckingValidatesWithoutStagingOrTouchingTheCallersText)
{
    const char text[] = "  10.0.0.9  ";
    char copy[sizeof text];
    // The copy includes the terminator. Comparing it with the original afterwards proves that
    // trimming works on the library's own buffer.
    std::memcpy(copy, text, sizeof text);
    EXPECT_EQ(checkValueValid("network", "ipaddress", copy), 1);
    EXPECT_STREQ(copy, text);
    EXPECT_FALSE(pending("network", "ipaddress"));
    EXPECT_EQ(checkValueValid("network", "nosuchkey", "1"), store_error::kItemNotExist);
    // The store has this row, but without a default row there is no type to check it by.
    EXPECT_EQ(checkValueValid("additional", "processsuccess", "1"), store_error::kItemNotExist) << "no default row";
    EXPECT_EQ(checkValueValid("system", "hostname", std::string(101, 'a').c_str()), store_error::kStringLength);

    ASSERT_EQ(lockConfigSetting(), 0);
    std::memcpy(copy, text, sizeof text);
    EXPECT_EQ(setConfigValue("network", "ipaddress", copy, 0), 1);
    EXPECT_STREQ(copy, text);
    // The staged text is the trimmed one, although the caller's buffer kept its blanks.
    EXPECT_STREQ(row("network", "ipaddress")->pending, "10.0.0.9");
    EXPECT_EQ(resetConfigLock(), 0);
    EXPECT_FALSE(pending("network", "ipaddress"));
    EXPECT_FALSE(sectionPending("network"));
}

TEST_F(Store, WithoutTheLockNothingIsStagedOrReleased)
{
    // Taken directly on the semaphore, so the library's own record still says that it holds no
    // lock.
    ASSERT_EQ(P_Sem(semId_, 0), 0); // another writer holds the lock
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lockConfigSetting(), 1);
    auto waited = std::chrono::steady_clock::now() - start;
    // The library waits 500 ms for the lock; the bounds leave room for timer slack and a slow
    // machine.
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));

    EXPECT_EQ(setConfigValue("network", "ipaddress", "10.9.9.9", 0), store_error::kCommitAfterError);
    EXPECT_FALSE(pending("network", "ipaddress"));
    // Refused, because a release here would free the other writer's lock and let two writers in.
    EXPECT_EQ(resetConfigLock(), -1);
    EXPECT_EQ(startProcess(), store_error::kCommitAfterError);
    EXPECT_EQ(semValue(0), 0) << "the other writer's lock was left alone";
    EXPECT_EQ(semValue(1), 0);
    V_Sem(semId_, 0);
}

TEST_F(Store, SectionDefaultsAreStagedCommittedAndWaitedFor)
{
    // The live values are moved away from the defaults first; a default equal to the live value
    // would not be staged at all.
    std::memcpy(row("camctrl", "presetname01")->value, "Door", 5);
    std::memcpy(row("camctrl", "drivers01")->value, "Other", 6);
    // setSectionDefault blocks until its commit has been applied, so another thread has to play
    // ctlhub while it waits.
    std::thread hubPass([this] { applyCommit(); });
    EXPECT_EQ(setSectionDefault("camctrl"), 1);
    hubPass.join();
    EXPECT_EQ(value("camctrl", "presetname01"), "");
    EXPECT_EQ(value("camctrl", "drivers01"), "Transparent PTZ Control") << "mode 2 restores keys without write access";
    EXPECT_EQ(value("additional", "processsuccess"), "1");
    // An unknown section returns 0 before the lock is requested.
    EXPECT_EQ(setSectionDefault("nosuchsection"), 0);
}

TEST_F(Store, LibraryChangeValueReturnsTheOppositeCodes)
{
    tag_IniElement* r = row("video", "text");
    // Returns 1 when nothing is pending and -1 when a value was copied, so -1 is not an error
    // here.
    EXPECT_EQ(ChangeValue(r), 1);
    std::memcpy(r->pending, "osd", 4);
    r->flags |= row_flag::kPending | row_flag::kMarked;
    EXPECT_EQ(ChangeValue(r), -1);
    EXPECT_STREQ(r->value, "osd");
    // Applying drops the pending and marked bits together and keeps the bit that says what kind of
    // row this is.
    EXPECT_EQ(r->flags, row_flag::kKey);
}

TEST_F(Store, IpFilter)
{
    // Gives the address in network byte order, as IsValidIP takes it.
    auto address = [](const char* text) {
        in_addr a;
        inet_pton(AF_INET, text, &a);
        return unsigned(a.s_addr);
    };
    EXPECT_EQ(IsValidIP(address("8.8.8.8")), 1) << "filter off";
    std::memcpy(row("ipfilter", "enable")->value, "1", 2);
    // Switched on with an empty list, the filter refuses everyone.
    EXPECT_EQ(IsValidIP(address("192.168.1.77")), 0) << "no allowed entries";
    std::strcpy(row("ipfilter", "allowip03")->value, "192.168.1.0");
    std::strcpy(row("ipfilter", "allowmask03")->value, "255.255.255.0");
    EXPECT_EQ(IsValidIP(address("192.168.1.77")), 1);
    EXPECT_EQ(IsValidIP(address("192.168.2.77")), 0);
    std::strcpy(row("ipfilter", "allowip04")->value, "10.0.0.5");
    EXPECT_EQ(IsValidIP(address("10.0.0.5")), 1) << "no mask: this address only";
    EXPECT_EQ(IsValidIP(address("10.0.0.6")), 0);
}

TEST_F(Store, FirmwareVersionFromTheVersionFiles)
{
    root_.writeFile("/var/kivonet/root_version", "1.2.3 1.0.5\n");
    root_.writeFile("/userdisk/userdisk_version", "1.0.0 2.1.7\n");
    ::testing::internal::CaptureStdout();
    // Without a kernel version its word stays 0, so the userdisk file's second version, 2.1.7, is
    // the larger and gives 0x02010007. The root file's 1.0.5 takes no part in the comparison.
    EXPECT_EQ(getFirmwareVersion(), 0x02010007u);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Failed to get kernel version"), std::string::npos);
}

TEST_F(Store, AttachFollowsTheSizeInDirectorySlotZero)
{
    // A longer INI file: another boot builds a bigger segment.
    std::string ini = templateIni();
    ini += "[extra]\n";
    for (int i = 0; i < 300; ++i)
        ini += "key" + std::to_string(i) + "=value" + std::to_string(i) + "\n";
    root_.writeFile("/inilog/sys_config.ini", ini);
    // The library lets go of the old segment and the segment is removed, so that the next boot
    // creates one of the new size.
    endConfigShareMemory();
    shmctl(shmget(ipc::kConfigStoreKey, 0, 0), IPC_RMID, nullptr);
    ASSERT_TRUE(bootStore());
    ASSERT_EQ(initConfigShareMemory(), 1);
    // The last key added, so finding it shows that the attach covers the longer table to its end.
    EXPECT_STREQ(getConfigValue("extra", "key299", 0, nullptr), "value299");
    EXPECT_STREQ(getConfigValue("httpevent", "hostname", 0, nullptr), "");
    // The 301 extra rows are the section row and its 300 keys.
    EXPECT_EQ(hub::hubIpc().directory[0].size, config_segment::sizeFor(538 + 301));
}

TEST_F(Store, AttachFailsWithoutTheDirectory)
{
    endConfigShareMemory();
    // Size 0 without flags looks up the existing directory and never creates one.
    int directory = shmget(ipc::kShmDirectoryKey, 0, 0);
    ASSERT_EQ(shmctl(directory, IPC_RMID, nullptr), 0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(initConfigShareMemory(), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed : initConfigShareMemory shmget error 1\r\n");
    char fallback[] = "x";
    // With nothing attached, a lookup falls back just as it does for a missing key.
    EXPECT_EQ(getConfigValue("network", "ipaddress", 0, fallback), fallback) << "nothing attached";
    EXPECT_EQ(lockConfigSetting(), 1);
}

} // namespace
