// Validation of values by the default table: value types, uniqueness classes
// and the error texts.
#include "cfgcore_exports.h"
#include "cfgcore_internal.h"
#include "store_errors.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace store_error;
using cfgcore::readDecimal;

namespace {

// Checks a proposed value against its row in the default table, first by value type and then, for
// user names and server ports, for uniqueness in the store. setConfigValue and checkValueValid
// both pass CheckValueValid a private copy, because the type checks rewrite the text: they trim it
// and turn MAC and hex digits to upper case. Success is kValid; failures are codes at or below
// zero, which getErrorString turns into text. Uniqueness is judged on effective values, so names
// and ports staged in the open transaction count too.
constexpr uint32_t kMulticastFirst = 0xE0000000u;  // 224.0.0.0
constexpr uint32_t kMulticastLast = 0xEFFFFFFFu;   // 239.255.255.255
constexpr uint32_t kMulticastUsable = 0xE0000100u; // 224.0.1.0: below it, local control

bool emptyAllowed(const tag_SystemConfig* row) { return row->emptyAllowed == 1; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Takes an unsigned char so that bytes from 0x80 up, as in UTF-8 text, are not mistaken for
// control characters.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Parses a dotted IPv4 address into host order.
bool parseIPv4(const char* text, uint32_t& address)
{
    in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1)
        return false;
    // Host order makes the numeric range comparisons in the callers valid.
    address = ntohl(a.s_addr);
    return true;
}

// An optional "-" and at least one character accepted by digits().
bool signedNumber(const char* text, int (*digits)(const char*))
{
    // One sign at most; "-" alone fails because nothing is left after it.
    if (*text == '-')
        ++text;
    return *text != '\0' && digits(text);
}

// Both bounds are allowed values.
bool inRange(long long n, const tag_SystemConfig* row) { return n >= row->minimum && n <= row->maximum; }

// Whether nothing else holds the UDP port (bound and released at once).
bool udpPortFree(long long port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

// Two-digit field at text of a fixed-format date or time; -1 when not digits.
int fixedField(const char* text, int width)
{
    // Callers check the whole text's length first, so width characters are there to read. "2024"
    // builds up as 2, 20, 202, 2024.
    int n = 0;
    for (int i = 0; i < width; ++i) {
        if (!isDigit(text[i]))
            return -1;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

bool sameNumberOrText(const char* a, const char* b)
{
    // Compared as numbers, "080" and "80" are the same port. Empty text is kept out because
    // IsNumeric accepts it.
    if (IsNumeric(a) && IsNumeric(b) && a[0] != '\0' && b[0] != '\0')
        return readDecimal(a) == readDecimal(b);
    return std::strcmp(a, b) == 0;
}

// A name field as a terminated string, whatever the shared row holds.
struct RowName {
    explicit RowName(const tag_IniElement& row)
    {
        // A nonzero last byte means the name has no sure terminator; it is then treated as empty,
        // so that no string function runs past the field.
        copyField(text, sizeof text, row.name[sizeof row.name - 1] ? "" : row.name);
    }
    char text[sizeof(tag_IniElement::name)];
};

} // namespace

char* Trim(char* text)
{
    // Only blanks are removed, not tabs, and the end goes first. For "  Gate  " the length drops
    // from 8 to 6, then five bytes, the word and its terminator, move left by two. Text of blanks
    // only is already empty after the loop.
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = '\0';
    size_t lead = std::strspn(text, " ");
    if (lead > 0)
        std::memmove(text, text + lead, n - lead + 1);
    return text;
}

int ToUpper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// Empty text counts as an integer here, so the caller has to test for it where a digit is
// required.
int IsInteger(const char* text)
{
    for (; *text != '\0'; ++text) {
        if (!isDigit(*text))
            return 0;
    }
    return 1;
}

// Accepts digits and dots in any arrangement, and empty text as well; a sign is refused, which
// signedNumber handles for the types that allow one.
int IsNumeric(const char* text)
{
    for (; *text != '\0'; ++text) {
        if (!isDigit(*text) && *text != '.')
            return 0;
    }
    return 1;
}

int Check_String(char* value, const tag_SystemConfig* row)
{
    Trim(value);
    size_t length = std::strlen(value);
    // Empty text passes either through a minimum of 0 or through the row's own flag.
    if (length == 0)
        return (row->minimum == 0 || emptyAllowed(row)) ? kValid : kStringLength;
    // Once a row names a character set, a character must occur in at least one of its sets;
    // without any, all but control characters pass.
    bool named = row->charset1 != nullptr || row->charset2 != nullptr;
    for (const char* p = value; *p != '\0'; ++p) {
        bool allowed;
        if (named)
            allowed = (row->charset1 != nullptr && std::strchr(row->charset1, *p) != nullptr) ||
                (row->charset2 != nullptr && std::strchr(row->charset2, *p) != nullptr);
        else
            allowed = !isControl(static_cast<unsigned char>(*p)); // a line break would split the INI line
        if (!allowed)
            return kBadCharacter;
    }
    // The bounds apply to the trimmed length and include both ends. A bad character is reported
    // ahead of a wrong length.
    if (length < size_t(row->minimum) || length > size_t(row->maximum))
        return kStringLength;
    return kValid;
}

int Check_Numeric(char* value, const tag_SystemConfig* row)
{
    Trim(value);
    if (!signedNumber(value, IsNumeric))
        return kNotNumeric;
    long long n = readDecimal(value);
    // Here the flag lets 0 through even when it lies outside the row's range; empty text was
    // already refused above.
    if (n == 0 && emptyAllowed(row))
        return kValid;
    return inRange(n, row) ? kValid : kNumericRange;
}

int Check_IP(char* value, const tag_SystemConfig* row)
{
    Trim(value);
    if (value[0] == '\0')
        return emptyAllowed(row) ? kValid : kInvalidIP;
    uint32_t a;
    if (!parseIPv4(value, a) || a == 0 || a == 0xFFFFFFFFu || (a >= kMulticastFirst && a <= kMulticastLast))
        return kInvalidIP;
    return kValid;
}

int Check_Port(char* value, const tag_SystemConfig* row)
{
    Trim(value);
    if (value[0] == '\0')
        return emptyAllowed(row) ? kValid : kInvalidPort;
    if (!IsNumeric(value))
        return kInvalidPort;
    long long port = readDecimal(value);
    // The range is tested first, so only a number the row admits reaches the trial bind.
    if (!inRange(port, row) || !udpPortFree(port))
        return kInvalidPort;
    return kValid;
}

int Check_MulticastIP(char* value, const tag_SystemConfig*)
{
    Trim(value);
    uint32_t a;
    if (!parseIPv4(value, a) || a < kMulticastUsable || a > kMulticastLast)
        return kInvalidMulticastIP;
    return kValid;
}

int Check_Range_Num(char* value, const tag_SystemConfig* row)
{
    Trim(value);
    // IsNumeric knows no sign, so a negative number is refused here whatever the row's minimum.
    if (value[0] == '\0' || !IsNumeric(value))
        return kNotNumeric;
    return inRange(readDecimal(value), row) ? kValid : kInvalidNumber;
}

int Check_Assign_Num(char* value, const tag_SystemConfig* row)
{
    Trim(value);
    if (value[0] == '\0' || !IsNumeric(value))
        return kNotNumeric;
    long long n = readDecimal(value);
    // For this type maximum is the number of entries in valueList, not a bound on the value. A row
    // without a list accepts nothing.
    for (int i = 0; i < row->maximum && row->valueList != nullptr; ++i) {
        if (row->valueList[i] == n)
            return kValid;
    }
    return kInvalidNumber;
}

int Check_Time_HM_24(char* value, const tag_SystemConfig*)
{
    Trim(value);
    // The split writes a terminator over the colon, so it works on a copy and the value to be
    // stored keeps its colon.
    char hour[sizeof(tag_IniElement::value)];
    copyField(hour, sizeof hour, value);
    char* colon = std::strchr(hour, ':');
    const char* minute = "";
    if (colon != nullptr) {
        *colon = '\0';
        minute = colon + 1;
    }
    // Only the first colon splits, so "12:30:00" leaves "30:00" as the minute, which is refused.
    if (!IsNumeric(hour) || !IsNumeric(minute))
        return kTimeFormat;
    long long h = readDecimal(hour), m = readDecimal(minute);
    return (h >= 0 && h <= 23 && m >= 0 && m <= 59) ? kValid : kTimeFormat;
}

int Check_NetMASK_IP(char* value, const tag_SystemConfig* row)
{
    Trim(value);
    if (value[0] == '\0')
        return emptyAllowed(row) ? kValid : kInvalidIP;
    uint32_t mask;
    if (!parseIPv4(value, mask))
        return kInvalidIP;
    uint32_t hostBits = ~mask; // must be all ones from the lowest bit up
    return (hostBits & (hostBits + 1)) == 0 ? kValid : kInvalidIP;
}

int Check_MAC_Addr(char* value, const tag_SystemConfig*)
{
    Trim(value);
    constexpr size_t kLength = 17; // HH:HH:HH:HH:HH:HH
    if (std::strlen(value) != kLength)
        return kMacAddress;
    for (size_t i = 0; i < kLength; ++i) {
        // Changes the caller's buffer, so setConfigValue stages the address in upper case.
        value[i] = char(ToUpper(value[i]));
        // Indexes 2, 5, 8, 11 and 14 must be colons, the others hex digits.
        bool ok = (i % 3 == 2) ? value[i] == ':' : std::isxdigit(static_cast<unsigned char>(value[i])) != 0;
        if (!ok)
            return kMacAddress;
    }
    return kValid;
}

int Check_String_Hex(char* value, const tag_SystemConfig* row)
{
    Trim(value);
    // There is no lower limit, so empty text is valid.
    if (std::strlen(value) > size_t(row->minimum)) // the longest length is held in minimum
        return kStringLength;
    for (char* p = value; *p != '\0'; ++p) {
        *p = char(ToUpper(*p));
        if (!isDigit(*p) && !(*p >= 'A' && *p <= 'F'))
            return kHexString;
    }
    return kValid;
}

int Check_Date(char* value, const tag_SystemConfig*)
{
    Trim(value);
    // The length is tested first, so the separators and the fields cut out below lie within the
    // text.
    if (std::strlen(value) != 10 || value[4] != '/' || value[7] != '/')
        return kDateFormat;
    int year = fixedField(value, 4), month = fixedField(value + 5, 2), day = fixedField(value + 8, 2);
    // The lower bounds also catch the -1 that fixedField returns for a field with a non-digit.
    if (year < 1970 || year > 2038 || month < 1 || month > 12 || day < 1 || day > 31)
        return kDateFormat;
    return kValid;
}

int Check_Time(char* value, const tag_SystemConfig*)
{
    Trim(value);
    if (std::strlen(value) != 8 || value[2] != ':' || value[5] != ':')
        return kTimeFormat;
    int h = fixedField(value, 2), m = fixedField(value + 3, 2), s = fixedField(value + 6, 2);
    // A field that isn't all digits arrives as -1 and fails the test against 0.
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return kTimeFormat;
    return kValid;
}

int Check_Integer(char* value, const tag_SystemConfig* row)
{
    Trim(value);
    if (value[0] == '\0')
        return emptyAllowed(row) ? kValid : kNotNumeric;
    // Unlike Check_Numeric, this refuses dots, and 0 gets no exemption from the range.
    if (!signedNumber(value, IsInteger))
        return kNotNumeric;
    return inRange(readDecimal(value), row) ? kValid : kNumericRange;
}

int cfgcore::checkByType(char* value, const tag_SystemConfig* row)
{
    using namespace value_type;
    // A type without a case here is accepted unchecked and untrimmed.
    switch (row->valueType) {
    case kString:
        return Check_String(value, row);
    case kNumeric:
        return Check_Numeric(value, row);
    case kIP:
        return Check_IP(value, row);
    case kPort:
        return Check_Port(value, row);
    case kMulticastIP:
        return Check_MulticastIP(value, row);
    case kRange:
        return Check_Range_Num(value, row);
    case kList:
        return Check_Assign_Num(value, row);
    case kTimeHM:
        return Check_Time_HM_24(value, row);
    case kNetmask:
        return Check_NetMASK_IP(value, row);
    case kMac:
        return Check_MAC_Addr(value, row);
    case kHex:
        return Check_String_Hex(value, row);
    case kDate:
        return Check_Date(value, row);
    case kTime:
        return Check_Time(value, row);
    case kInteger:
        return Check_Integer(value, row);
    default:
        return kValid;
    }
}

int CheckItem_UserName(const char* value, const tag_IniElement* keyRow)
{
    // Any number of user slots may be empty at once.
    if (value[0] == '\0')
        return kValid;
    RowName name(*keyRow);
    size_t length = std::strlen(name.text);
    // The key's last two digits give its own slot, so "username02" yields 2 and is not compared
    // with itself. A name too short for that yields 0, and then no slot is skipped.
    int own = length >= 2 ? int(readDecimal(name.text + length - 2)) : 0;
    const StoreRows& store = cfgcore::state().store;
    for (int i = 1; i <= 11; ++i) {
        if (i == own)
            continue;
        char key[16];
        std::snprintf(key, sizeof key, "username%02d", i);
        const tag_IniElement* other = store.find("security", key);
        // The comparison is exact, so names that differ only in case count as different.
        if (other != nullptr && std::strcmp(cfgcore::effectiveValue(*other), value) == 0)
            return kUserNameDuplicate;
    }
    return kValid;
}

int CheckItem_Port(const char* value, const tag_SystemConfig* row)
{
    if (value[0] == '\0' && emptyAllowed(row))
        return kValid;
    const StoreRows& store = cfgcore::state().store;
    const char* section = "";
    // Key rows follow their section row, so the last section seen is the one each key belongs to.
    // The all-zero end row stops the walk.
    for (const tag_SystemConfig* other = SystemConfig; other->flags != 0; ++other) {
        if (other->flags & row_flag::kSection) {
            section = other->name;
            continue;
        }
        // The key's own row is recognised by its address, so row must point into SystemConfig
        // itself and not to a copy.
        if (other == row || !(other->uniqueClass & unique_class::kPortGroupBit))
            continue;
        const tag_IniElement* live = store.find(section, other->name);
        // The staged value counts when there is one. A key that the store lacks can't conflict.
        if (live != nullptr && sameNumberOrText(cfgcore::effectiveValue(*live), value))
            return kPortDuplicate;
    }
    return kValid;
}

int CheckValueValid(const tag_IniElement* sectionRow, const tag_IniElement* keyRow, char* value)
{
    RowName section(*sectionRow), key(*keyRow);
    const tag_SystemConfig* row = findDefault(section.text, key.text);
    if (row == nullptr)
        return kItemNotExist;
    // This has to come before the uniqueness checks, which then compare the trimmed text: " 80 "
    // is seen as "80".
    int result = cfgcore::checkByType(value, row);
    if (result < 0)
        return result;
    if (row->uniqueClass == unique_class::kUserName)
        return CheckItem_UserName(value, keyRow);
    // Only rows of exactly this class are checked, but they are checked against each row that has
    // the port group bit.
    if (row->uniqueClass == unique_class::kServerPort)
        return CheckItem_Port(value, row);
    return result;
}

int checkValueValid(const char* section, const char* key, const char* value)
{
    if (section == nullptr || key == nullptr || value == nullptr)
        return kItemNotExist;
    const StoreRows& store = cfgcore::state().store;
    tag_IniElement* sectionRow = store.findSection(section);
    tag_IniElement* keyRow = sectionRow != nullptr ? store.findKey(sectionRow, key) : nullptr;
    if (keyRow == nullptr)
        return kItemNotExist;
    // Tested before copying, since the copy would otherwise cut the text and a shortened value
    // could pass. strnlen also stops reading just past the limit.
    if (strnlen(value, kIniValueMax + 1) > kIniValueMax)
        return kStringLength;
    // The checks edit their argument, so they get this copy and the caller's text stays as it was.
    char copy[kIniValueMax + 1];
    copyField(copy, sizeof copy, value);
    return CheckValueValid(sectionRow, keyRow, copy);
}

const char* getErrorString(int code)
{
    // The order is tied to the error codes: code 0 selects the first text, -1 the second and so
    // on, so a new code needs its text in the matching place.
    static const char* const kTexts[] = {
        "Item Not Exist....",       "Item Is Read Only....",     "Item Is Write Only....", "Invalid IP....",
        "String Length Error....",  "Not Numeric....",           "Numeric Over Range....", "Invalid Port....",
        "Invalid Multicast IP....", "Invaid Number....",         "Invaid Time Format....", "Invaid MAC Address....",
        "User Name Duplicate....",  "Port Number Duplicate....", "Invalid Hex String....", "Invaid Date Format....",
    };
    // Positive codes such as kValid, and codes beyond the table, give an empty string and never
    // null.
    if (code <= 0 && -code < int(sizeof kTexts / sizeof kTexts[0]))
        return kTexts[-code];
    return "";
}
