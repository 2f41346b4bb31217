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

// One row of a table-driven test: value is stored under section/key's rules, and expected is the
// store_error code the check has to return.
struct Case {
    const char* section;
    const char* key;
    std::string value;
    int expected;
};

// Looks up the default row of the key and runs the value through checkByType, so a case tests the
// row's limits in the default table as well as the check itself.
int check(const Case& c)
{
    const tag_SystemConfig* row = findDefault(c.section, c.key);
    EXPECT_NE(row, nullptr) << c.section << "/" << c.key;
    // EXPECT_NE records a failure but does not stop, so this return keeps checkByType from
    // receiving a null row.
    if (row == nullptr)
        return 99;
    // The check gets a writable copy because a check may rewrite its value, as Check_MAC_Addr does
    // with letter case.
    char value[kIniValueMax + 1];
    copyField(value, sizeof value, c.value.c_str());
    return cfgcore::checkByType(value, row);
}

void runCases(const std::vector<Case>& cases)
{
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each wrong row with its
    // key and value.
    for (const Case& c : cases)
        EXPECT_EQ(check(c), c.expected) << c.section << "/" << c.key << " = \"" << c.value << "\"";
}

TEST(ValueChecks, Strings)
{
    // The hostname rows pin the length limit from both sides: 40 characters pass, 41 fail. An
    // empty userpass01 passes although seven characters are too few, so the minimum applies only
    // to a value that is present. The '@' in "pass@word1" and the 9 in the codectype value are
    // refused for the character alone, as both lengths are acceptable.
    runCases({
        {"system", "hostname", "Camera #1", store_error::kBadCharacter},
        {"system", "hostname", std::string(41, 'a'), store_error::kStringLength},
        {"system", "hostname", std::string(40, 'a'), store_error::kValid},
        {"system", "hostname", "", store_error::kValid},
        {"system", "hostname", "  Front door (north)  ", store_error::kValid},
        {"security", "userpass01", "", store_error::kValid},
        {"security", "userpass01", "1234567", store_error::kStringLength},
        {"security", "userpass01", "pass@word1", store_error::kBadCharacter},
        {"security", "userpass01", "pass word_1", store_error::kValid},
        {"security", "userpass02", "", store_error::kValid},
        {"video", "codectype", "1,[1,1,(1,2)]", store_error::kValid},
        {"video", "codectype", "1,[1,1,(1,9)]", store_error::kBadCharacter},
        {"custcommand", "speedlinkcmd01", "ab,12,FF", store_error::kValid},
        {"custcommand", "speedlinkcmd01", "xyz", store_error::kBadCharacter},
        {"ftp", "folder01", "a:\\b/c_d-e", store_error::kValid},
    });
}

// Bytes below 0x20 and 0x7f are refused, but the two UTF-8 bytes 0xc3 0xa9 must pass. Where char
// is signed these are negative, so a plain "less than 0x20" comparison on char would wrongly
// refuse them.
TEST(ValueChecks, StringsWithoutACharacterSetRefuseControlCharacters)
{
    // A line break stored in a value would start a new line of the INI file.
    runCases({
        {"system", "firmwareversion", "1.0.2 build 7", store_error::kValid},
        {"system", "firmwareversion", "1.0\nrouter=10.0.0.1", store_error::kBadCharacter},
        {"system", "firmwareversion", "1.0\r", store_error::kBadCharacter},
        {"security", "username01", "ad\tmin", store_error::kBadCharacter},
        {"rtsp", "udpaccessname", std::string("x\x7fy"), store_error::kBadCharacter},
        {"system", "magiccode", "\x01", store_error::kBadCharacter},
        {"rtsp", "udpaccessname", "caf\xc3\xa9", store_error::kValid},
    });
}

TEST(ValueChecks, Numbers)
{
    // The code tells apart text that is no number, a number out of range and a number outside the
    // accepted values. For timezone, -12 passes, -13 is out of range and "+1" is not numeric. The
    // twenty-digit updatetime exceeds 64 bits and must report a range error, not wrap to an
    // acceptable number. A minus sign is a range error for sdramsize but not numeric for
    // winleft01, and whether empty is accepted depends on the key.
    runCases({
        {"system", "timezone", "-12", store_error::kValid},
        {"system", "timezone", "-13", store_error::kNumericRange},
        {"system", "timezone", "+1", store_error::kNotNumeric},
        {"system", "timezone", "", store_error::kNotNumeric},
        {"system", "timezone", "-", store_error::kNotNumeric},
        {"system", "timezone", "1.5", store_error::kNotNumeric},
        {"ddns", "updatetime", "99999999999999999999", store_error::kNumericRange},
        {"tos", "priority", "", store_error::kValid},
        {"system", "sdramsize", "64.5", store_error::kValid},
        {"system", "sdramsize", "-5", store_error::kNumericRange},
        {"system", "sdramsize", "x", store_error::kNotNumeric},
        {"system", "sdramsize", "", store_error::kNotNumeric},
        {"motiondetect", "winleft01", "720", store_error::kValid},
        {"motiondetect", "winleft01", "721", store_error::kInvalidNumber},
        {"motiondetect", "winleft01", "", store_error::kNotNumeric},
        {"motiondetect", "winleft01", "-1", store_error::kNotNumeric},
        {"video", "size", "3", store_error::kValid},
        {"video", "size", "6", store_error::kInvalidNumber},
        {"video", "size", "a", store_error::kNotNumeric},
        {"serial", "baudrate", "115200", store_error::kValid},
        {"serial", "baudrate", "2401", store_error::kInvalidNumber},
    });
}

TEST(ValueChecks, Addresses)
{
    runCases({
        {"network", "ipaddress", "192.168.1.1", store_error::kValid},
        {"network", "ipaddress", "0.0.0.0", store_error::kInvalidIP},
        {"network", "ipaddress", "255.255.255.255", store_error::kInvalidIP},
        {"network", "ipaddress", "224.1.1.1", store_error::kInvalidIP},
        {"network", "ipaddress", "1.2.3", store_error::kInvalidIP},
        {"network", "ipaddress", "", store_error::kInvalidIP},
        {"network", "dns01", "", store_error::kValid},
        {"multicast", "ipaddress", "224.0.0.200", store_error::kInvalidMulticastIP},
        {"multicast", "ipaddress", "224.0.1.0", store_error::kValid},
        {"multicast", "ipaddress", "239.255.255.255", store_error::kValid},
        {"multicast", "ipaddress", "240.0.0.1", store_error::kInvalidMulticastIP},
        {"multicast", "ipaddress", "", store_error::kInvalidMulticastIP},
        {"network", "subnet", "255.255.0.255", store_error::kInvalidIP},
        {"network", "subnet", "255.255.255.0", store_error::kValid},
        {"network", "subnet", "0.0.0.0", store_error::kValid},
        {"network", "subnet", "127.255.255.255", store_error::kInvalidIP},
        {"network", "subnet", "mask", store_error::kInvalidIP},
        {"network", "subnet", "", store_error::kInvalidIP},
        {"ipfilter", "allowmask01", "", store_error::kValid},
        {"system", "macaddress", "00a0b1c2d3e4", store_error::kValid},
        {"system", "macaddress", "00a0b1c2d3g4", store_error::kHexString},
        {"system", "macaddress", "00a0b1c2d3e45", store_error::kStringLength},
    });
}

TEST(ValueChecks, DatesAndTimes)
{
    // Dates need slashes and two-digit months and days, so "2005/9/06" fails. Hour 24 and minute
    // 60 lie just past the limits. The disch keys take hours and minutes without seconds, and
    // sunend also accepts a lone "7".
    runCases({
        {"system", "date", "2005/09/06", store_error::kValid},
        {"system", "date", "2005/9/06", store_error::kDateFormat},
        {"system", "date", "2039/01/01", store_error::kDateFormat},
        {"system", "date", "2005/13/01", store_error::kDateFormat},
        {"system", "date", "2005-09-06", store_error::kDateFormat},
        {"system", "time", "23:59:59", store_error::kValid},
        {"system", "time", "24:00:00", store_error::kTimeFormat},
        {"system", "time", "1:00:00", store_error::kTimeFormat},
        {"disch", "sunbegin", "23:59", store_error::kValid},
        {"disch", "sunbegin", "24:00", store_error::kTimeFormat},
        {"disch", "sunend", "12:60", store_error::kTimeFormat},
        {"disch", "sunend", "ab:cd", store_error::kTimeFormat},
        {"disch", "sunend", "7", store_error::kValid},
    });
}

TEST(ValueChecks, PortsMustBeInRangeAndFree)
{
    runCases({
        {"http", "httpport", "8080", store_error::kValid},
        {"http", "httpport", "70000", store_error::kInvalidPort},
        {"http", "httpport", "eighty", store_error::kInvalidPort},
        {"http", "httpport", "", store_error::kInvalidPort},
        {"ftp", "port01", "", store_error::kValid},
        {"multicast", "videoport", "1023", store_error::kInvalidPort},
    });
    // A port another program holds without sharing.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Zero initialisation leaves sin_port at 0, which makes bind pick a free port; a fixed number
    // could already be in use on the test machine.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // ASSERT ends the test here, since without a bound port the two checks below would prove
    // nothing.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // getsockname reads this as the buffer size and overwrites it, so it must be set before the
    // call.
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    std::string held = std::to_string(ntohs(a.sin_port));
    // The holder is a datagram socket, so the check has to notice a port taken by UDP even for
    // httpport.
    EXPECT_EQ(check({"http", "httpport", held, 0}), store_error::kInvalidPort) << held;
    close(fd);
    // The same number passes once the socket is closed, which shows that the refusal came from the
    // port being held and not from its range.
    EXPECT_EQ(check({"http", "httpport", held, 0}), store_error::kValid) << held;
}

TEST(ValueChecks, MacAddressType)
{
    // A hand-made row with only the type set is enough here, because Check_MAC_Addr is called
    // directly and not through the default table.
    tag_SystemConfig row{};
    row.valueType = value_type::kMac;
    struct {
        const char* value;
        int expected;
        // Text expected in the buffer after the call; nullptr leaves the buffer unexamined for
        // refused values.
        const char* after;
    } cases[] = {
        {"00:1a:2b:3c:4d:5e", store_error::kValid, "00:1A:2B:3C:4D:5E"},
        {"00:11:22:33:44", store_error::kMacAddress, nullptr},
        {"00-11-22-33-44-55", store_error::kMacAddress, nullptr},
        {"", store_error::kMacAddress, nullptr},
    };
    for (const auto& c : cases) {
        // An accepted address is changed to upper case in place, so the call needs an array that
        // can be written; 32 bytes hold the 17 characters and the terminator.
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
    // Only the outer blanks go, the inner one stays, and text of blanks alone gives an empty
    // string.
    char text[] = "  two words  ";
    EXPECT_STREQ(Trim(text), "two words");
    char blank[] = "   ";
    EXPECT_STREQ(Trim(blank), "");
    EXPECT_EQ(ToUpper('q'), 'Q');
    EXPECT_EQ(ToUpper('7'), '7');
    // A byte outside ASCII comes back unchanged, whatever letter it would be in a single-byte
    // character set.
    EXPECT_EQ(ToUpper(0xe9), 0xe9);
    // An empty string counts as an integer and as numeric, so a caller that requires a value has
    // to test for empty separately.
    EXPECT_TRUE(IsInteger("") && IsInteger("0123"));
    EXPECT_FALSE(IsInteger("1.5") || IsInteger("-1"));
    EXPECT_TRUE(IsNumeric("1.5") && IsNumeric(""));
    EXPECT_FALSE(IsNumeric("1e5"));
}

TEST(ErrorStrings, TextsOfEveryCode)
{
    // Indexed by the negated code, so the order must follow the codes downwards from
    // kItemNotExist; a new code in that range needs its text at the matching place.
    const char* expected[] = {
        "Item Not Exist....",       "Item Is Read Only....",     "Item Is Write Only....", "Invalid IP....",
        "String Length Error....",  "Not Numeric....",           "Numeric Over Range....", "Invalid Port....",
        "Invalid Multicast IP....", "Invaid Number....",         "Invaid Time Format....", "Invaid MAC Address....",
        "User Name Duplicate....",  "Port Number Duplicate....", "Invalid Hex String....", "Invaid Date Format....",
    };
    for (int code = store_error::kItemNotExist; code >= store_error::kDateFormat; --code)
        EXPECT_STREQ(getErrorString(code), expected[-code]) << code;
    // Codes without a text, including a positive one and one far below the table, must give an
    // empty string and not null or a read outside the table.
    for (int code : {store_error::kBadCharacter, store_error::kMulticastPortsClose, store_error::kCommitAfterError, -19,
                     store_error::kValid, 5, -1000})
        EXPECT_STREQ(getErrorString(code), "") << code;
}

} // namespace
