// The checks by value type and the error texts.
#include "cfgcore_exports.h"
#include "cfgcore_internal.h"
#include "store_errors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Case {
    const char* section;
    const char* key;
    std::string value;
    int expected;
};

int check(const Case& c)
{
    const tag_SystemConfig* row = findDefault(c.section, c.key);
    EXPECT_NE(row, nullptr) << c.section << "/" << c.key;
    if (row == nullptr)
        return 99;
    char value[kIniValueMax + 1];
    copyField(value, sizeof value, c.value.c_str());
    return cfgcore::checkByType(value, row);
}

void runCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(check(c), c.expected) << c.section << "/" << c.key << " = \"" << c.value << "\"";
}

TEST(ValueChecks, Strings)
{
    runCases({
        {"system", "hostname", "Camera #1", -16},
        {"system", "hostname", std::string(41, 'a'), -4},
        {"system", "hostname", std::string(40, 'a'), 1},
        {"system", "hostname", "", 1},
        {"system", "hostname", "  Front door (north)  ", 1},
        {"security", "userpass01", "", 1},
        {"security", "userpass01", "1234567", -4},
        {"security", "userpass01", "pass@word1", -16},
        {"security", "userpass01", "pass word_1", 1},
        {"security", "userpass02", "", 1},
        {"video", "codectype", "1,[1,1,(1,2)]", 1},
        {"video", "codectype", "1,[1,1,(1,9)]", -16},
        {"custcommand", "speedlinkcmd01", "ab,12,FF", 1},
        {"custcommand", "speedlinkcmd01", "xyz", -16},
        {"ftp", "folder01", "a:\\b/c_d-e", 1},
    });
}

TEST(ValueChecks, StringsWithoutACharacterSetRefuseControlCharacters)
{
    // A line break stored in a value would start a new line of the INI file.
    runCases({
        {"system", "firmwareversion", "1.0.2 build 7", 1},
        {"system", "firmwareversion", "1.0\nrouter=10.0.0.1", -16},
        {"system", "firmwareversion", "1.0\r", -16},
        {"security", "username01", "ad\tmin", -16},
        {"rtsp", "udpaccessname", std::string("x\x7fy"), -16},
        {"system", "magiccode", "\x01", -16},
        {"rtsp", "udpaccessname", "caf\xc3\xa9", 1},
    });
}

TEST(ValueChecks, Numbers)
{
    runCases({
        {"system", "timezone", "-12", 1},
        {"system", "timezone", "-13", -6},
        {"system", "timezone", "+1", -5},
        {"system", "timezone", "", -5},
        {"system", "timezone", "-", -5},
        {"system", "timezone", "1.5", -5},
        {"ddns", "updatetime", "99999999999999999999", -6},
        {"tos", "priority", "", 1},
        {"system", "sdramsize", "64.5", 1},
        {"system", "sdramsize", "-5", -6},
        {"system", "sdramsize", "x", -5},
        {"system", "sdramsize", "", -5},
        {"motiondetect", "winleft01", "720", 1},
        {"motiondetect", "winleft01", "721", -9},
        {"motiondetect", "winleft01", "", -5},
        {"motiondetect", "winleft01", "-1", -5},
        {"video", "size", "3", 1},
        {"video", "size", "6", -9},
        {"video", "size", "a", -5},
        {"serial", "baudrate", "115200", 1},
        {"serial", "baudrate", "2401", -9},
    });
}

TEST(ValueChecks, Addresses)
{
    runCases({
        {"network", "ipaddress", "192.168.1.1", 1},
        {"network", "ipaddress", "0.0.0.0", -3},
        {"network", "ipaddress", "255.255.255.255", -3},
        {"network", "ipaddress", "224.1.1.1", -3},
        {"network", "ipaddress", "1.2.3", -3},
        {"network", "ipaddress", "", -3},
        {"network", "dns01", "", 1},
        {"multicast", "ipaddress", "224.0.0.200", -8},
        {"multicast", "ipaddress", "224.0.1.0", 1},
        {"multicast", "ipaddress", "239.255.255.255", 1},
        {"multicast", "ipaddress", "240.0.0.1", -8},
        {"multicast", "ipaddress", "", -8},
        {"network", "subnet", "255.255.0.255", -3},
        {"network", "subnet", "255.255.255.0", 1},
        {"network", "subnet", "0.0.0.0", 1},
        {"network", "subnet", "127.255.255.255", -3},
        {"network", "subnet", "mask", -3},
        {"network", "subnet", "", -3},
        {"ipfilter", "allowmask01", "", 1},
        {"system", "macaddress", "00a0b1c2d3e4", 1},
        {"system", "macaddress", "00a0b1c2d3g4", -14},
        {"system", "macaddress", "00a0b1c2d3e45", -4},
    });
}

TEST(ValueChecks, DatesAndTimes)
{
    runCases({
        {"system", "date", "2005/09/06", 1},
        {"system", "date", "2005/9/06", -15},
        {"system", "date", "2039/01/01", -15},
        {"system", "date", "2005/13/01", -15},
        {"system", "date", "2005-09-06", -15},
        {"system", "time", "23:59:59", 1},
        {"system", "time", "24:00:00", -10},
        {"system", "time", "1:00:00", -10},
        {"disch", "sunbegin", "23:59", 1},
        {"disch", "sunbegin", "24:00", -10},
        {"disch", "sunend", "12:60", -10},
        {"disch", "sunend", "ab:cd", -10},
        {"disch", "sunend", "7", 1},
    });
}

TEST(ValueChecks, PortsMustBeInRangeAndFree)
{
    runCases({
        {"http", "httpport", "8080", 1},
        {"http", "httpport", "70000", -7},
        {"http", "httpport", "eighty", -7},
        {"http", "httpport", "", -7},
        {"ftp", "port01", "", 1},
        {"multicast", "videoport", "1023", -7},
    });
    // A port another program holds without sharing.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    std::string held = std::to_string(ntohs(a.sin_port));
    EXPECT_EQ(check({"http", "httpport", held, 0}), -7) << held;
    close(fd);
    EXPECT_EQ(check({"http", "httpport", held, 0}), 1) << held;
}

TEST(ValueChecks, MacAddressType)
{
    tag_SystemConfig row{};
    row.valueType = value_type::kMac;
    struct {
        const char* value;
        int expected;
        const char* after;
    } cases[] = {
        {"00:1a:2b:3c:4d:5e", 1, "00:1A:2B:3C:4D:5E"},
        {"00:11:22:33:44", -11, nullptr},
        {"00-11-22-33-44-55", -11, nullptr},
        {"", -11, nullptr},
    };
    for (const auto& c : cases) {
        char value[32];
        copyField(value, sizeof value, c.value);
        EXPECT_EQ(Check_MAC_Addr(value, &row), c.expected) << c.value;
        if (c.after != nullptr) {
            EXPECT_STREQ(value, c.after);
        }
    }
}

TEST(ValueChecks, TextHelpers)
{
    char text[] = "  two words  ";
    EXPECT_STREQ(Trim(text), "two words");
    char blank[] = "   ";
    EXPECT_STREQ(Trim(blank), "");
    EXPECT_EQ(ToUpper('q'), 'Q');
    EXPECT_EQ(ToUpper('7'), '7');
    EXPECT_EQ(ToUpper(0xe9), 0xe9);
    EXPECT_TRUE(IsInteger("") && IsInteger("0123"));
    EXPECT_FALSE(IsInteger("1.5") || IsInteger("-1"));
    EXPECT_TRUE(IsNumeric("1.5") && IsNumeric(""));
    EXPECT_FALSE(IsNumeric("1e5"));
}

TEST(ErrorStrings, TextsOfEveryCode)
{
    const char* expected[] = {
        "Item Not Exist....",      "Item Is Read Only....",     "Item Is Write Only....",
        "Invalid IP....",          "String Length Error....",   "Not Numeric....",
        "Numeric Over Range....",  "Invalid Port....",          "Invalid Multicast IP....",
        "Invaid Number....",       "Invaid Time Format....",    "Invaid MAC Address....",
        "User Name Duplicate....", "Port Number Duplicate....", "Invalid Hex String....",
        "Invaid Date Format....",
    };
    for (int code = 0; code >= -15; --code)
        EXPECT_STREQ(getErrorString(code), expected[-code]) << code;
    for (int code : {-16, -17, -18, -19, 1, 5, -1000})
        EXPECT_STREQ(getErrorString(code), "") << code;
}

} // namespace
