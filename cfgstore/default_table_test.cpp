// The shape of the default table and of the template INI file generated from it.
#include "cfgcore_exports.h"
#include "cfgcore_internal.h"
#include "ini_file.h"
#include "system_config.h"
#include "value_sets.h"

#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Expected form of one section, compared with the table's rows and used to rebuild the template's
// lines.
struct SectionShape {
    const char* name;
    // High byte of the command codes of the section and its keys: 0x0a gives the video section the
    // code 0x0a00.
    uint8_t group;
    int keys;
    // Expected on the section row and on each of its key rows alike; such sections are left out of
    // the template file.
    bool isVolatile;
};

// Table order, command groups and key counts of every section.
const SectionShape kSections[] = {
    {"additional", 0x20, 9, true},      {"event", 0x03, 18, true},
    {"extraflag", 0x03, 1, true},       {"systemio", 0x24, 2, false},
    {"system", 0x01, 19, false},        {"security", 0x04, 33, false},
    {"network", 0x05, 7, false},        {"multicast", 0x11, 4, false},
    {"http", 0x15, 1, false},           {"rtsp", 0x06, 4, false},
    {"smtp", 0x07, 10, false},          {"ftp", 0x08, 12, false},
    {"ipfilter", 0x09, 21, false},      {"video", 0x0a, 11, false},
    {"upnp", 0x10, 1, false},           {"audio", 0x0b, 2, false},
    {"image", 0x0c, 5, false},          {"motiondetect", 0x0d, 45, false},
    {"ddns", 0x0f, 6, false},           {"snmp", 0x12, 10, false},
    {"serial", 0x13, 7, false},         {"sequential", 0x16, 3, false},
    {"dialarm", 0x17, 17, false},       {"videoalarm", 0x23, 8, false},
    {"sequentialsch", 0x19, 22, false}, {"disch", 0x1c, 22, false},
    {"motionsch", 0x1d, 22, false},     {"videolosssch", 0x1b, 22, false},
    {"alarmbasic", 0x1e, 13, false},    {"alarm", 0x1f, 10, false},
    {"custcam", 0x21, 10, false},       {"custcommand", 0x22, 20, false},
    {"camctrl", 0x14, 122, false},      {"tos", 0x26, 2, false},
    {"httpevent", 0x27, 13, false},
};

// One key row together with what the row itself does not hold: its section and its place there.
// The row pointer leads into SystemConfig.
struct KeyRef {
    std::string section;
    const tag_SystemConfig* row;
    int position; // counted from 1 within the section
};

// Flattens the table in order. A section row sets the name and restarts the count, so the key
// after it gets position 1; the end row has neither flag and adds nothing.
std::vector<KeyRef> allKeys()
{
    std::vector<KeyRef> keys;
    std::string section;
    int position = 0;
    for (int i = 0; i < kSystemConfigRows; ++i) {
        const tag_SystemConfig& row = SystemConfig[i];
        if (row.flags & row_flag::kSection) {
            section = row.name;
            position = 0;
        } else if (row.flags & row_flag::kKey) {
            keys.push_back({section, &row, ++position});
        }
    }
    return keys;
}

// Command codes that are not the section's group and the key's position.
std::map<std::string, uint16_t> codeExceptions()
{
    // Listed by hand because no formula fits them: network/dhcpupdate has 0x0508 although its
    // section holds only 7 keys.
    std::map<std::string, uint16_t> codes = {
        {"system/macaddress", 0x0109},
        {"system/modelname", 0x010a},
        {"system/serialnumber", 0x010b},
        {"system/description", 0x010c},
        {"system/biosversion", 0x010d},
        {"system/firmwarebuildtime", 0x010e},
        {"system/date", 0x010f},
        {"system/time", 0x0110},
        {"system/timemethod", 0x0111},
        {"system/configfileversion", 0x0112},
        {"system/sdramsize", 0x0113},
        {"system/magiccode", 0x0114},
        {"system/contact", 0x0115},
        {"system/location", 0x0116},
        {"network/dhcpupdate", 0x0508},
        {"alarm/poweraction02", 0x1f06},
        {"alarm/powerfailsendemail01", 0x1f04},
        {"alarm/triggerpower02", 0x1f05},
        {"camctrl/tiltspeed", 0x1402},
    };
    // From presetname01 (position 4) on, camctrl codes are one less than the position.
    for (const KeyRef& k : allKeys()) {
        // camctrl has 122 keys, so positions 4 to 122 add 119 entries, from 0x1403 for position 4
        // to 0x1479 for position 122 (121 is 0x79).
        if (k.section == "camctrl" && k.position >= 4)
            codes["camctrl/" + std::string(k.row->name)] = uint16_t(0x1400 | (k.position - 1));
    }
    return codes;
}

TEST(DefaultTable, HasItsSectionsInOrderWithTheirGroupsAndKeyCounts)
{
    // 35 section rows, 534 key rows and one end row. This is an assertion because the fixed
    // indexes below depend on it.
    ASSERT_EQ(kSystemConfigRows, 570);
    // The all-zero row stops walks that go on while a row has the key flag, such as the one in the
    // template test below.
    const tag_SystemConfig& end = SystemConfig[569];
    EXPECT_EQ(end.flags, 0);
    EXPECT_EQ(end.name[0], '\0');
    EXPECT_EQ(end.commandCode, 0);

    size_t s = 0;
    int keys = 0;
    for (int i = 0; i < 569; ++i) {
        const tag_SystemConfig& row = SystemConfig[i];
        if (row.flags & row_flag::kSection) {
            // A section's key count is complete only when the next section row appears, so it is
            // checked there, against the previous entry. The last section has no successor and is
            // checked after the loop.
            if (s > 0) {
                EXPECT_EQ(keys, kSections[s - 1].keys) << kSections[s - 1].name;
            }
            // Stops the test before a surplus section would index past kSections.
            ASSERT_LT(s, std::size(kSections));
            EXPECT_STREQ(row.name, kSections[s].name);
            EXPECT_EQ(row.commandCode, kSections[s].group << 8) << row.name;
            EXPECT_EQ(row.valueType, 0) << row.name;
            EXPECT_EQ(row.webPrivilege, 0u) << row.name;
            EXPECT_EQ(row.access, std::string(row.name) == "extraflag" ? 2 : 1) << row.name;
            EXPECT_EQ(bool(row.flags & row_flag::kVolatile), kSections[s].isVolatile) << row.name;
            ++s;
            keys = 0;
        } else {
            // With the volatile bit masked off, exactly the key flag must remain, so a stray extra
            // flag fails too.
            ASSERT_EQ(row.flags & ~row_flag::kVolatile, row_flag::kKey) << row.name;
            EXPECT_EQ(bool(row.flags & row_flag::kVolatile), kSections[s - 1].isVolatile) << row.name;
            ++keys;
        }
    }
    EXPECT_EQ(keys, kSections[s - 1].keys);
    EXPECT_EQ(s, 35u);
    EXPECT_EQ(allKeys().size(), 534u);
}

TEST(DefaultTable, CommandCodesAreGroupAndPositionExceptTheListedOnes)
{
    std::map<std::string, uint16_t> exceptions = codeExceptions();
    // Map keys are unique, so this sum also shows that the 119 computed camctrl entries did not
    // overwrite one of the 19 listed ones.
    EXPECT_EQ(exceptions.size(), 19u + 119u);
    std::map<std::string, uint8_t> groups;
    for (const auto& s : kSections)
        groups[s.name] = s.group;
    for (const KeyRef& k : allKeys()) {
        std::string id = k.section + "/" + k.row->name;
        auto found = exceptions.find(id);
        // Without an exception the position fills the low byte: http/httpport, first in group
        // 0x15, gets 0x1501.
        uint16_t expected = found != exceptions.end() ? found->second : uint16_t(groups[k.section] << 8 | k.position);
        EXPECT_EQ(k.row->commandCode, expected) << id;
    }
    // Literal codes, independent of the formula above. For example, speedlinkcmd10 is the 20th key
    // of group 0x22, and 20 is 0x14.
    EXPECT_EQ(findDefault("camctrl", "presetname01")->commandCode, 0x1403);
    EXPECT_EQ(findDefault("camctrl", "drvfile10")->commandCode, 0x1479);
    EXPECT_EQ(findDefault("custcommand", "speedlinkcmd10")->commandCode, 0x2214);
    EXPECT_EQ(findDefault("extraflag", "printmsg")->commandCode, 0x0301);
}

TEST(DefaultTable, NamesFitAndAreUniqueWithinTheirSection)
{
    std::set<std::string> seen;
    for (const KeyRef& k : allKeys()) {
        // strnlen stays inside the field even when a name has no terminator.
        EXPECT_LE(strnlen(k.row->name, sizeof k.row->name), kIniNameMax) << k.row->name;
        // insert reports false for a duplicate. The section is part of the entry, so the same key
        // name may occur in different sections.
        EXPECT_TRUE(seen.insert(k.section + "/" + k.row->name).second) << k.section << "/" << k.row->name;
    }
}

TEST(DefaultTable, EveryDefaultPassesItsOwnCheck)
{
    for (const KeyRef& k : allKeys()) {
        // The checks trim in place, so they get a copy and the table row stays as it is.
        char value[kIniValueMax + 1];
        copyField(value, sizeof value, k.row->defaultValue);
        EXPECT_EQ(cfgcore::checkByType(value, k.row), 1)
            << k.section << "/" << k.row->name << " default \"" << k.row->defaultValue << "\"";
        // A default with outer spaces could pass the check after trimming; comparing the copy with
        // the original reveals it.
        EXPECT_STREQ(value, k.row->defaultValue) << "a default needs no trimming";
    }
}

TEST(DefaultTable, AccessClassesAndPrivilegesOfTheSpecialKeys)
{
    struct Case {
        const char* section;
        const char* key;
        uint8_t access;
        uint8_t uniqueClass;
        uint32_t privilege;
    } cases[] = {
        {"systemio", "do01", 3, 0, 0x01},
        {"systemio", "do02", 3, 0, 0x02},
        {"security", "username01", 1, 1, 0x10},
        {"security", "username11", 3, 1, 0x10},
        {"security", "userpass01", 3, 0, 0x10},
        {"network", "dhcpupdate", 0, 0, 0x10},
        {"http", "httpport", 3, 2, 0x10},
        {"rtsp", "rtspport", 3, 2, 0x10},
        {"multicast", "videoport", 3, 3, 0x10},
        {"alarmbasic", "delaysec", 3, 7, 0x10},
        {"alarmbasic", "aftersec", 3, 7, 0x10},
        {"ftp", "port02", 3, 5, 0x10},
        {"additional", "resetvcodec", 2, 0, 0x10},
        {"event", "faultstatus", 1, 0, 0x10},
        {"event", "powerfail02", 2, 0, 0x10},
        {"camctrl", "drvfile02", 1, 0, 0x10},
        {"system", "configfileversion", 1, 0, 0x10},
    };
    for (const Case& c : cases) {
        const tag_SystemConfig* row = findDefault(c.section, c.key);
        // Ends the test on a missing key, before the null row is dereferenced.
        ASSERT_NE(row, nullptr) << c.section << "/" << c.key;
        EXPECT_EQ(row->access, c.access) << c.section << "/" << c.key;
        EXPECT_EQ(row->uniqueClass, c.uniqueClass) << c.section << "/" << c.key;
        EXPECT_EQ(row->webPrivilege, c.privilege) << c.section << "/" << c.key;
    }
    int configurationPrivilege = 0;
    for (const KeyRef& k : allKeys())
        configurationPrivilege += k.row->webPrivilege == web_privilege::kConfiguration;
    // Of 534 keys, two may have another privilege: systemio's do01 and do02, which have 0x01 and
    // 0x02 in the cases above.
    EXPECT_EQ(configurationPrivilege, 532);
}

TEST(DefaultTable, ValueListsAndLimitsOfSampleKeys)
{
    // Compares addresses, not contents: the row must point at this very list, and an equal copy
    // would fail.
    EXPECT_EQ(findDefault("serial", "baudrate")->valueList, BaudRate);
    EXPECT_EQ(findDefault("serial", "baudrate")->maximum, 13);
    EXPECT_EQ(findDefault("serial", "stopbit")->maximum, 3);
    EXPECT_EQ(findDefault("system", "updateinterval")->valueList, g_NTPInterval);
    EXPECT_EQ(findDefault("video", "quality")->valueList, SequentialSendAction);
    EXPECT_EQ(findDefault("system", "macaddress")->minimum, 12); // a hex string's longest length
    EXPECT_EQ(findDefault("system", "hostname")->charset2, ExtraBasicString);
    EXPECT_STREQ(findDefault("camctrl", "drivers05")->defaultValue, "Dynacolor DynaDome");
    EXPECT_STREQ(findDefault("camctrl", "drvfile05")->defaultValue, "/userdisk/PTZSO/pan_d.so");
    EXPECT_EQ(findDefault("system", "nosuchkey"), nullptr);
    // printmsg is a key of extraflag, so it must not be found when given as a section name.
    EXPECT_EQ(findDefault("printmsg", ""), nullptr);
}

TEST(TemplateIni, HoldsEveryPersistentKeyWithItsDefaultInTableOrder)
{
    // Reads the generated file from the build tree, so the template must have been built before
    // this test runs.
    std::ifstream in(buildDir() + "/cfgstore/sys_config.ini");
    ASSERT_TRUE(in.good());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);

    std::vector<std::string> expected;
    for (const auto& s : kSections) {
        if (s.isVolatile)
            continue;
        expected.push_back(std::string("[") + s.name + "]");
        const tag_SystemConfig* sectionRow = findDefaultSection(s.name);
        // Ends at the next section row, or at the all-zero end row after the last section.
        for (const tag_SystemConfig* row = sectionRow + 1; row->flags & row_flag::kKey; ++row)
            expected.push_back(std::string(row->name) + "=" + row->defaultValue);
    }
    // 35 sections less the 3 volatile ones, and 534 keys less their 9 + 18 + 1. A wrong total
    // shows up here before the full comparison.
    EXPECT_EQ(lines.size(), 32u + 506u);
    // Compares whole lines in order, so a blank line, a comment or a swapped pair in the file
    // fails as well.
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(lines.front(), "[systemio]");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "hostname=Nuvra Q8 Video Encoder"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "configfileversion=60"), lines.end());
}

} // namespace
