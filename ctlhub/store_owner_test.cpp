// ctlhub's store steps: installing and migrating the INI file, building the
// segment from it, carrying values over, saving, and the apply pass.
#include "store_test_support.h"

#include "builtin_sections.h"

#include "ipc_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/shm.h>
#include <sys/stat.h>

using namespace store_test;

namespace {

// Tests write their template and live files below a temporary device root, boot the store from
// them and compare rows and files. The rows live in one System V segment with a fixed key, which
// outlasts a test and even the process, so SetUp has to remove it.
class StoreOwner : public ::testing::Test {
protected:
    // Each test builds the configuration segment for its own file: an existing
    // segment of another size would not be reused.
    void SetUp() override
    {
        // Size 0 without IPC_CREAT only looks the key up; -1 means that there is no segment to
        // remove.
        int id = shmget(ipc::kConfigStoreKey, 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }

    std::string live() { return root_.readFile("/inilog/sys_config.ini"); }
    // A missing key yields a visible marker text, so a failed comparison shows it and no null
    // pointer reaches the caller.
    const char* value(const char* section, const char* key)
    {
        return hub::getConfigValue(section, key, nullptr, "<missing>");
    }
    tag_IniElement* row(const char* section, const char* key) { return hub::store().find(section, key); }

    TempDeviceRoot root_;
};

TEST_F(StoreOwner, FirstBootInstallsTheTemplateAndBuildsTheRows)
{
    // With a template but no live file and no good copy, the template is copied as it is. Nothing
    // is migrated or saved, so the live file must match it byte for byte.
    root_.writeFile("/userdisk/sys_config.ini", templateIni());
    ASSERT_TRUE(bootStore());
    EXPECT_EQ(live(), templateIni());
    EXPECT_FALSE(root_.exists("/inilog/temp.ini"));
    // The first boot returns before either version is read, so both are 0 here, not 60.
    EXPECT_EQ(hub::configVersions().oldVersion, hub::configVersions().newVersion);

    const StoreRows& store = hub::store();
    // 79 built-in rows plus one row for each of the template's 538 section and key lines make 617.
    ASSERT_EQ(store.count, 79 + 538);
    // The row count sits in the four bytes before the first row. Assembling it byte by byte checks
    // the stored order on a host of any byte order: 617 is 0x0269, so the last two bytes are 2 and
    // 105.
    const uint8_t* count = reinterpret_cast<const uint8_t*>(store.rows) - 4;
    EXPECT_EQ(count[0] << 24 | count[1] << 16 | count[2] << 8 | count[3], 617) << "big-endian row count";

    // For a section, next is the index of the following section's row; keys have 0. The chain runs
    // 0, 32, 66, 77 through the built-in sections and goes on at 79 with the file's first one,
    // whose two keys at 80 and 81 put the next section at 82.
    struct Row {
        int index;
        const char* name;
        uint8_t flags;
        int next;
    } rows[] = {
        {0, "additional", 0x05, 32},   {10, "startupload2", 0x06, 0}, {11, "processsuccess", 0x06, 0},
        {22, "Debug1", 0x0e, 0},       {31, "Debug10", 0x0e, 0},      {32, "event", 0x05, 66},
        {65, "ptzledstatus", 0x06, 0}, {66, "process", 0x05, 77},     {75, "devupnp1", 0x06, 0},
        {77, "extraflag", 0x05, 79},   {78, "printmsg", 0x06, 0},     {79, "systemio", 0x01, 82},
        {80, "do01", 0x02, 0},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(store.rows[r.index].name, r.name) << r.index;
        EXPECT_EQ(store.rows[r.index].flags, r.flags) << r.index;
        EXPECT_EQ(int(store.rows[r.index].next), r.next) << r.index;
    }
    EXPECT_STREQ(store.rows[11].value, "0");
    EXPECT_STREQ(store.rows[11].pending, "0");
    EXPECT_STREQ(store.rows[0].value, "");
    EXPECT_EQ(store.rows[616].flags, row_flag::kKey);
    EXPECT_STREQ(store.rows[616].name, "hostname");
    EXPECT_EQ(store.rows[617].flags, 0) << "end row";
    const tag_IniElement* last = store.findSection("httpevent");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(int(last->next), 617);
}

TEST_F(StoreOwner, SameVersionKeepsTheLiveFile)
{
    root_.writeFile("/userdisk/sys_config.ini", templateIni());
    std::string mine = withValue(templateIni(), "network", "ipaddress", "10.1.2.3");
    // A read-only value is changed too: a carry-over would bring back the template's model name,
    // so its survival shows that none took place.
    mine = withValue(mine, "system", "modelname", "kept as well");
    root_.writeFile("/inilog/sys_config.ini", mine);
    ASSERT_TRUE(bootStore());
    EXPECT_STREQ(value("network", "ipaddress"), "10.1.2.3");
    EXPECT_STREQ(value("system", "modelname"), "kept as well");
    EXPECT_EQ(live(), mine);
}

TEST_F(StoreOwner, NewerTemplateReplacesTheFileAndKeepsTheUsersWritableValues)
{
    // Only the template is raised to 61; the previous file keeps the 60 of templateIni(), so the
    // versions differ and the carry-over runs.
    std::string firmware = withValue(templateIni(), "system", "configfileversion", "61");
    firmware = withValue(firmware, "system", "modelname", "Q8 rev B");
    root_.writeFile("/userdisk/sys_config.ini", firmware);
    std::string previous = withValue(templateIni(), "network", "ipaddress", "10.1.2.3");
    previous = withValue(previous, "system", "hostname", "Lobby");
    previous = withValue(previous, "system", "modelname", "old model");
    // This section exists in the previous file alone. Carrying over only fills rows the template
    // created, so neither the store nor the saved file may contain it.
    previous += "[retired]\nsetting=1\n";
    root_.writeFile("/inilog/sys_config.ini", previous);

    ASSERT_TRUE(bootStore());
    EXPECT_EQ(hub::configVersions().oldVersion, 60);
    EXPECT_EQ(hub::configVersions().newVersion, 61);
    EXPECT_STREQ(value("network", "ipaddress"), "10.1.2.3");
    EXPECT_STREQ(value("system", "hostname"), "Lobby");
    EXPECT_STREQ(value("system", "modelname"), "Q8 rev B") << "read-only values come from the template";
    EXPECT_STREQ(value("system", "configfileversion"), "61");
    EXPECT_EQ(hub::store().findSection("retired"), nullptr);

    std::string saved = live();
    EXPECT_EQ(iniValue(saved, "network", "ipaddress"), "10.1.2.3");
    EXPECT_EQ(iniValue(saved, "system", "configfileversion"), "61");
    EXPECT_EQ(saved.find("[retired]"), std::string::npos);
    EXPECT_FALSE(root_.exists("/inilog/temp.ini"));
}

TEST_F(StoreOwner, LiveFileWithoutVersionCountsAsOlder)
{
    root_.writeFile("/userdisk/sys_config.ini", templateIni());
    // The file holds one section with one key and no version. The address comes from it; the host
    // name and the version 60 can only come from the template.
    root_.writeFile("/inilog/sys_config.ini", "[network]\nipaddress=10.4.4.4\n");
    ASSERT_TRUE(bootStore());
    EXPECT_STREQ(value("network", "ipaddress"), "10.4.4.4");
    EXPECT_STREQ(value("system", "hostname"), "Nuvra Q8 Video Encoder");
    EXPECT_EQ(iniValue(live(), "system", "configfileversion"), "60");
}

TEST_F(StoreOwner, CodecTypeOfOldVersionsIsMigrated)
{
    // The pairs probe the limits 30 and 55. Up to 30 the result is the single form even for a
    // leading 2; from 31 to 55 a leading 1 gives the single form and anything else, such as 3, the
    // dual one; 56 is past the limit and its value stays.
    struct Case {
        const char* oldVersion;
        const char* oldCodecType;
        const char* expected;
    } cases[] = {
        {"30", "2,[1,1,(1,1)]", "1,[1,1,(1,1)]"}, {"12", "1,[1,1,(1,2)]", "1,[1,1,(1,1)]"},
        {"40", "2,[1,1,(1,1)]", "1,[1,1,(1,2)]"}, {"40", "1,[1,1,(1,2)]", "1,[1,1,(1,1)]"},
        {"55", "3,[1,1,(1,1)]", "1,[1,1,(1,2)]"}, {"56", "2,[1,1,(1,1)]", "2,[1,1,(1,1)]"},
    };
    for (const Case& c : cases) {
        TempDeviceRoot root;
        root.writeFile("/userdisk/sys_config.ini", withValue(templateIni(), "system", "configfileversion", "61"));
        std::string previous = withValue(templateIni(), "system", "configfileversion", c.oldVersion);
        root.writeFile("/inilog/sys_config.ini", withValue(previous, "video", "codectype", c.oldCodecType));
        ASSERT_TRUE(bootStore());
        EXPECT_STREQ(value("video", "codectype"), c.expected) << c.oldVersion << " " << c.oldCodecType;
        EXPECT_EQ(iniValue(root.readFile("/inilog/sys_config.ini"), "video", "codectype"), c.expected);
    }
}

TEST_F(StoreOwner, KeyBeforeTheFirstSectionJoinsExtraflagAndStaysFirst)
{
    std::string ini = "orphan=1\n" + templateIni();
    root_.writeFile("/userdisk/sys_config.ini", ini);
    root_.writeFile("/inilog/sys_config.ini", ini);
    ASSERT_TRUE(bootStore());
    // The file's rows follow the built-in ones, whose last section is extraflag, and a key row
    // belongs to the section before it.
    EXPECT_STREQ(value("extraflag", "orphan"), "1");
    ASSERT_EQ(hub::SaveIniFileFromMemory(), hub::SaveResult::kSaved);
    // Saving starts behind the built-in rows, so the orphan is written first, without a section
    // header of its own. The two lines are 9 and 11 characters long, line ends included, which
    // makes 20.
    EXPECT_EQ(live().substr(0, 20), "orphan=1\n[systemio]\n");
}

TEST_F(StoreOwner, MalformedLinesAreRefusedWholeAndNeverBecomeRows)
{
    std::string ini = templateIni();
    ini += "[extra]\n";
    ini += "first=1\n";
    ini += "smuggled=a\x0b[evil]\n";                            // a control character
    ini += "long=" + std::string(1100, 'x') + "[evil]evil=1\n"; // longer than a line may be
    ini += "[evil\n";                                           // no closing bracket
    ini += "=nameless\n";
    ini += "[]\n";
    ini += "garbage line\n";
    // A carriage return ends the line's content: here only the return itself is dropped, in the
    // next line everything after it as well.
    ini += "dos=value\r\n";
    ini += "cut=before\rafter=1\n";
    // The length 12 is given because a plain literal would end at the NUL and leave [evil] out of
    // the test.
    ini += std::string("nul=a\0[evil]", 12) + "\n";
    ini += std::string(40, 'n') + "=" + std::string(150, 'v') + "\n";
    ini += "last=truncated"; // no line end
    root_.writeFile("/userdisk/sys_config.ini", ini);
    root_.writeFile("/inilog/sys_config.ini", ini);

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(bootStore());
    std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("line 541 refused: control character"), std::string::npos) << messages;
    EXPECT_NE(messages.find("line 542 refused: line too long"), std::string::npos) << messages;
    EXPECT_NE(messages.find("malformed section line"), std::string::npos) << messages;

    const StoreRows& store = hub::store();
    EXPECT_EQ(store.count, 617 + 6) << "[extra] and first, dos, cut, the long key and last";
    for (const tag_IniElement* r = store.rows; r < store.end(); ++r) {
        EXPECT_EQ(std::strstr(r->name, "evil"), nullptr) << r->name;
        EXPECT_EQ(std::strstr(r->value, "evil"), nullptr) << r->name;
    }
    EXPECT_STREQ(value("extra", "first"), "1");
    EXPECT_STREQ(value("extra", "dos"), "value");
    EXPECT_STREQ(value("extra", "cut"), "before");
    EXPECT_STREQ(value("extra", "last"), "truncated");
    EXPECT_STREQ(value("extra", std::string(25, 'n').c_str()), std::string(100, 'v').c_str())
        << "names cut to 25 characters, values to 100";
}

// A damaged live file never replaces what the last good one held: users,
// passwords and other settings come back, and the damage is logged.
TEST_F(StoreOwner, DamagedLiveFileGivesWayToTheLastGoodCopy)
{
    std::string good = withValue(templateIni(), "security", "userpass01", "adminpass");
    good = withValue(good, "security", "username02", "viewer");
    good = withValue(good, "security", "userpass02", "viewpass");
    good = withValue(good, "network", "ipaddress", "10.1.2.3");
    // The first userpass01 line; two of the cuts below are measured from here. The key and its
    // equals sign take 11 characters, so cutting 14 past this point leaves only adm of adminpass.
    const size_t passwords = good.find("userpass01=");
    struct Damage {
        const char* what;
        std::string text;  // the live file after the damage
        bool keepGoodCopy; // false: only the damaged file is left
        const char *userpass01, *ipaddress, *logged;
    };
    // The six cases with a good copy expect the same settings however the file was damaged; the
    // last two have no good copy and must make do with the damaged file.
    const Damage damages[] = {
        {"cut inside [security]", good.substr(0, passwords + 14), true, "adminpass", "10.1.2.3",
         "last good copy is used"},
        {"emptied", "", true, "adminpass", "10.1.2.3", "last good copy is used"},
        {"cut to half", good.substr(0, good.size() / 2), true, "adminpass", "10.1.2.3", "last good copy is used"},
        {"a refused line", good + "garbage line\n", true, "adminpass", "10.1.2.3", "last good copy is used"},
        {"removed", "<removed>", true, "adminpass", "10.1.2.3", "last good copy is used"},
        {"[security] twice", good + "[security]\nuserpass01=\n", true, "adminpass", "10.1.2.3",
         "repeats section [security]: the last good copy is used"},
        // Without a good copy the damaged file's values stay and missing keys
        // take their defaults.
        {"cut after [security], no good copy", good.substr(0, good.find("\n[", passwords) + 1), false, "adminpass",
         "192.168.127.100", "missing keys take their defaults"},
        // The first copy of a repeated section is carried over.
        {"[security] twice, no good copy", good + "[security]\nuserpass01=\n", false, "adminpass", "10.1.2.3",
         "repeats section [security], no good copy"},
    };
    // Each case boots twice: first with the undamaged file, which leaves the good copy behind,
    // then with the damage in place.
    for (const Damage& d : damages) {
        TempDeviceRoot root;
        root.writeFile("/userdisk/sys_config.ini", templateIni());
        root.writeFile("/inilog/sys_config.ini", good);
        ASSERT_TRUE(bootStore()) << d.what;
        EXPECT_EQ(root.readFile("/inilog/sys_config.good"), good) << d.what;

        if (!d.keepGoodCopy)
            std::filesystem::remove(root.file("/inilog/sys_config.good"));
        if (d.text == "<removed>")
            std::filesystem::remove(root.file("/inilog/sys_config.ini"));
        else
            root.writeFile("/inilog/sys_config.ini", d.text);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(bootStore()) << d.what;
        ::testing::internal::GetCapturedStderr();
        EXPECT_STREQ(value("security", "username01"), "admin") << d.what;
        EXPECT_STREQ(value("security", "userpass01"), d.userpass01) << d.what;
        EXPECT_STREQ(value("network", "ipaddress"), d.ipaddress) << d.what;
        EXPECT_STREQ(value("system", "hostname"), "Nuvra Q8 Video Encoder") << d.what;
        // The damage is found before the log can be used, so this also checks that the waiting
        // report is written later.
        EXPECT_NE(root.readFile("/inilog/syslog.dat").find(d.logged), std::string::npos) << d.what;
        if (d.keepGoodCopy) {
            EXPECT_STREQ(value("security", "userpass02"), "viewpass") << d.what;
            EXPECT_EQ(root.readFile("/inilog/sys_config.ini"), good) << d.what;
        }
    }
}

TEST_F(StoreOwner, NoUsableFileMeansNoStore)
{
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(bootStore()) << "no live file and no template";
    // Text is there, but neither a section nor a key, so the line count is 0 and no segment is
    // made. Without a template the file is not replaced first.
    root_.writeFile("/inilog/sys_config.ini", "\n\nnothing here\n");
    EXPECT_FALSE(bootStore()) << "no section or key line";
    ::testing::internal::GetCapturedStderr();
}

TEST_F(StoreOwner, SaveRenamesAFlushedScratchFileOverTheLiveFile)
{
    root_.writeFile("/userdisk/sys_config.ini", templateIni());
    ASSERT_TRUE(bootStore());
    struct stat before {};
    ASSERT_EQ(stat(root_.file("/inilog/sys_config.ini").c_str(), &before), 0);
    hub::ConfigWriteAndSave("system", "contact", "ops team");
    struct stat after {};
    ASSERT_EQ(stat(root_.file("/inilog/sys_config.ini").c_str(), &after), 0);
    // The scratch file is created while the live one still exists, so the two cannot share an
    // inode. An equal number would mean that the live file was overwritten in place, where a power
    // cut could leave half of it.
    EXPECT_NE(before.st_ino, after.st_ino) << "a new file renamed into place";
    // The mask drops the file type bits; what remains lets only the owner read and write the file,
    // which holds passwords.
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    EXPECT_FALSE(root_.exists("/inilog/temp.ini"));
    EXPECT_EQ(iniValue(live(), "system", "contact"), "ops team");
    EXPECT_EQ(live().find("[additional]"), std::string::npos) << "built-in sections are never saved";
}

TEST_F(StoreOwner, FailedOrSkippedSaveLeavesTheLiveFile)
{
    root_.writeFile("/userdisk/sys_config.ini", templateIni());
    ASSERT_TRUE(bootStore());
    std::string original = live();

    // Two bytes, the digit and its NUL, are written straight into the row so that no save runs.
    std::memcpy(row("additional", "factorydefault")->value, "1", 2);
    hub::ConfigWriteAndSave("system", "contact", "not saved");
    EXPECT_EQ(live(), original);
    // Back to 0, or the save below would be skipped and not fail.
    std::memcpy(row("additional", "factorydefault")->value, "0", 2);

    std::filesystem::create_directory(root_.file("/inilog/temp.ini")); // the scratch file cannot be created
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(hub::SaveIniFileFromMemory(), hub::SaveResult::kFailed);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(live(), original);
    EXPECT_NE(root_.readFile("/inilog/syslog.dat").find("SYS: configuration file could not be saved"),
              std::string::npos);

    // The writer waiting for the pass learns of it.
    std::memcpy(row("additional", "processsuccess")->value, "0", 2);
    ::testing::internal::CaptureStderr();
    hub::RunApplyPass();
    ::testing::internal::GetCapturedStderr();
    // 2 tells the waiting writer of a failed save; the pass in the next test ends with 1.
    EXPECT_STREQ(value("additional", "processsuccess"), "2");
}

TEST_F(StoreOwner, ApplyPassAppliesEachSectionByItsGroup)
{
    root_.writeFile("/userdisk/sys_config.ini", templateIni() + "[custom]\nunknown=1\n");
    ASSERT_TRUE(bootStore());
    // Stages a value: the new text goes into pending, the marks onto the key, and the pending flag
    // onto the section row as well, which the pass has to clear again.
    auto stage = [&](const char* section, const char* key, const char* pendingValue, uint8_t marks) {
        tag_IniElement* r = row(section, key);
        std::strcpy(r->pending, pendingValue);
        r->flags |= marks;
        hub::getIniElement(section, "")->flags |= row_flag::kPending;
    };
    stage("smtp", "serverip01", "mail.example", row_flag::kPending);
    stage("systemio", "do01", "1", row_flag::kPending);
    stage("image", "hue", "3", row_flag::kPending | row_flag::kMarked);
    stage("image", "mode", "night", row_flag::kPending);
    stage("custom", "unknown", "2", row_flag::kPending);
    std::memcpy(row("additional", "processsuccess")->value, "0", 2);

    EXPECT_EQ(hub::RunApplyPass(), 1);
    EXPECT_STREQ(value("smtp", "serverip01"), "mail.example");
    EXPECT_STREQ(value("systemio", "do01"), "0") << "a group without an action never changes the live value";
    EXPECT_STREQ(value("image", "hue"), "0") << "marked and pending keeps the live value";
    EXPECT_STREQ(value("image", "mode"), "save") << "the picture adjustment always leaves the mode at save";
    EXPECT_STREQ(value("custom", "unknown"), "1") << "a key without a default row is never applied";
    for (const char* section : {"smtp", "systemio", "image", "custom"})
        EXPECT_EQ(hub::getIniElement(section, "")->flags, row_flag::kSection) << section << " is not visited again";
    // The exact comparison shows the pending and marked flags both gone, even for keys whose
    // staged value was turned down.
    for (auto [section, key] : {std::pair{"systemio", "do01"}, {"image", "hue"}, {"custom", "unknown"}})
        EXPECT_EQ(row(section, key)->flags, row_flag::kKey) << key;
    EXPECT_STREQ(value("additional", "processsuccess"), "1");
    EXPECT_EQ(iniValue(live(), "smtp", "serverip01"), "mail.example");
}

TEST_F(StoreOwner, OwnLookupsAndChangeValue)
{
    root_.writeFile("/userdisk/sys_config.ini", templateIni());
    ASSERT_TRUE(bootStore());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(hub::getIniElement("network", "nosuchkey"), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "getIniElement  network nosuchkey Not Found\n");
    // The buffer has the full width of a value, because getConfigValue takes that width for
    // granted.
    char buffer[sizeof(tag_IniElement::value)];
    EXPECT_STREQ(hub::getConfigValue("network", "nosuchkey", buffer, "fb"), "fb");
    EXPECT_STREQ(hub::getConfigValue("network", "nosuchkey", buffer, nullptr), "");
    EXPECT_EQ(hub::getConfigValue("network", "subnet", buffer, nullptr), buffer);
    EXPECT_STREQ(buffer, "255.255.255.0");

    tag_IniElement* r = row("video", "text");
    EXPECT_EQ(hub::ChangeValue(r), -1);
    std::strcpy(r->pending, "osd");
    r->flags |= row_flag::kPending;
    EXPECT_EQ(hub::ChangeValue(r), 1);
    EXPECT_STREQ(r->value, "osd");
    EXPECT_EQ(r->flags, row_flag::kKey);
}

} // namespace
