/*
 * Reads the device's "key=value" text replies into DeviceParameters, and prepares text that
 * travels the other way, into requests. StoreReply is the centre of the reading side: it finds the
 * form by comparing the request path, then takes one value or walks the lines with ForEachKeyLine,
 * and numbers go through DecimalValue. The encoding and address functions work on strings alone.
 * Nothing here keeps state between calls, so results depend on the arguments and the constant
 * tables, and the order of calls is free except that replies stored in the same object overwrite
 * earlier values.
 */
#include "device_reply.h"

#include "base64_text.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace device_reply {

// Walks the reply by line starts. The first '=' splits key from value, so "a=x=y\n" gives equals
// 1, end 5 and the three characters "x=y".
void ForEachKeyLine(const std::string& reply, const std::function<void(const std::string&, const std::string&)>& each)
{
    size_t start = 0;
    while (start < reply.size()) {
        // Searching from start + 1 makes a key at least one character long. The search may run
        // past this line's end, which the comparison with end below detects.
        size_t equals = reply.find('=', start + 1);
        if (equals == std::string::npos)
            return;
        size_t end = reply.find('\n', start);
        if (end == std::string::npos)
            return;
        // A line without '=' before its end is skipped as a whole.
        if (equals < end)
            each(reply.substr(start, equals - start), reply.substr(equals + 1, end - equals - 1));
        start = end + 1;
    }
}

std::string SingleValue(const std::string& reply)
{
    size_t equals = reply.find('=');
    if (equals == std::string::npos)
        return "";
    // The search starts at the '=', so line feeds before it do not matter. Unlike ForEachKeyLine,
    // this accepts a value that runs to the end of the reply.
    size_t end = reply.find('\n', equals);
    return reply.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
}

// Lines that ForEachKeyLine skips leave no empty place, so a value's position counts the readable
// lines and not the key's number.
std::string JoinedValues(const std::string& reply)
{
    std::string joined;
    ForEachKeyLine(reply, [&](const std::string&, const std::string& value) { joined += value + "#"; });
    return joined;
}

long DecimalValue(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

uint16_t MediaKindFromCodecType(const std::string& text)
{
    // The full text must be compared first, because the decimal conversion of "1,[1,1,(1,2)]"
    // stops at the comma and gives 1. Text without leading digits converts to 0 and so falls
    // through to kind 1.
    if (text == "1,[1,1,(1,2)]" || (text != "1,[1,1,(1,1)]" && DecimalValue(text) == 2))
        return 2;
    return 1;
}

int MaxFrameRate(int code, int standard)
{
    static const int kRates[2][5] = {{1, 3, 10, 15, 30}, {1, 3, 8, 12, 25}};
    // This check keeps both table indexes in range. Code 3 under standard 2 reads kRates[1][2],
    // which is 8, while code 7 comes back as 7.
    if (code < 1 || code > 5 || (standard != 1 && standard != 2))
        return code;
    return kRates[standard - 1][code - 1];
}

const char* const kCodecTypePath = "getParam.cgi?video_codectype";
// StoreReply picks entries by index, so a change of order here needs the same change in its
// branches.
const char* const kParameterPaths[7] = {
    "getParam.cgi?system_hostname",
    "getParam.cgi?video_imprinttimestamp&video_text&video_maxframe&video_actualmodulation",
    "getParam.cgi?rtsp_udpaccessname",
    "getParam.cgi?rtsp_multicastaccessname",
    "getParam.cgi?rtsp_httpaccessname",
    "getParam.cgi?rtsp_rtspport",
    "getParam.cgi?motiondetect_showalert&motiondetect_winenable01&motiondetect_winname01&motiondetect_winenable02&"
    "motiondetect_winname02&motiondetect_winenable03&motiondetect_winname03&motiondetect_winsensitivity",
};
const char* const kPresetNamesPath =
    "getParam.cgi?camctrl_presetname01&camctrl_presetname02&camctrl_presetname03&camctrl_presetname04&"
    "camctrl_presetname05&camctrl_presetname06&camctrl_presetname07&camctrl_presetname08&camctrl_presetname09&"
    "camctrl_presetname10&camctrl_presetname11&camctrl_presetname12&camctrl_presetname13&camctrl_presetname14&"
    "camctrl_presetname15&camctrl_presetname16&camctrl_presetname17&camctrl_presetname18&camctrl_presetname19&"
    "camctrl_presetname20";

bool StoreReply(const std::string& path, const std::string& reply, DeviceParameters& into)
{
    static const std::string kPrefix = "/kivo-cgi/";
    // A path shorter than the prefix compares as different, so the substr below starts within the
    // string.
    if (path.compare(0, kPrefix.size(), kPrefix) != 0)
        return false;
    const std::string form = path.substr(kPrefix.size());
    if (form == kCodecTypePath) {
        into.codecType = SingleValue(reply);
        // The kind is derived at once from the stored text, which keeps the two fields in step. A
        // reply without '=' stores an empty type and kind 1, and still counts as handled.
        into.mediaKind = MediaKindFromCodecType(into.codecType);
    } else if (form == kParameterPaths[0]) {
        into.hostName = SingleValue(reply);
    } else if (form == kParameterPaths[1]) {
        // Keys absent from the reply leave their fields as they were, and unknown keys are passed
        // over. The order of the lines does not matter.
        ForEachKeyLine(reply, [&](const std::string& key, const std::string& value) {
            if (key == "video_imprinttimestamp")
                into.imprintTimestamp = static_cast<int>(DecimalValue(value));
            else if (key == "video_text")
                into.imprintText = value;
            else if (key == "video_maxframe")
                into.maxFrameCode = static_cast<int>(DecimalValue(value));
            else if (key == "video_actualmodulation")
                into.videoStandard = static_cast<int>(DecimalValue(value));
        });
    } else if (form == kParameterPaths[2]) {
        into.udpAccessName = SingleValue(reply);
    } else if (form == kParameterPaths[3]) {
        into.multicastAccessName = SingleValue(reply);
    } else if (form == kParameterPaths[4]) {
        into.httpAccessName = SingleValue(reply);
    } else if (form == kParameterPaths[5]) {
        into.rtspPort = SingleValue(reply);
    } else if (form == kParameterPaths[6]) {
        ForEachKeyLine(reply, [&](const std::string& key, const std::string& value) {
            static const std::string kEnable = "motiondetect_winenable0", kName = "motiondetect_winname0";
            if (key == "motiondetect_showalert")
                into.showAlert = static_cast<int>(DecimalValue(value));
            else if (key == "motiondetect_winsensitivity")
                into.sensitivity = static_cast<int>(DecimalValue(value));
            // The keys count windows from 1 and the arrays from 0: i = 2 builds the digit '3', so
            // "motiondetect_winname03" fills windowName[2].
            for (int i = 0; i < 3; ++i) {
                if (key == kEnable + char('1' + i))
                    into.windowEnabled[i] = static_cast<int>(DecimalValue(value));
                else if (key == kName + char('1' + i))
                    into.windowName[i] = value;
            }
        });
    } else if (form == kPresetNamesPath) {
        // The reply is kept unsplit, with its keys and line feeds.
        into.presetReply = reply;
    } else {
        return false;
    }
    return true;
}

void DecodeMagicCode(const std::string& code, std::string& userName, std::string& password)
{
    // 99 bytes and the terminator; a bad character or a full buffer keeps
    // what was decoded before it (the buffer starts zeroed).
    char buffer[100] = {};
    Base64Decode(buffer, code.c_str(), sizeof buffer);
    std::string decoded = buffer;
    // The first ':' separates the parts, so a password may contain more of them: "a:b:c" gives
    // user "a" and password "b:c".
    size_t colon = decoded.find(':');
    if (colon == std::string::npos) {
        userName.clear();
        password = decoded;
    } else {
        userName = decoded.substr(0, colon);
        password = decoded.substr(colon + 1);
    }
}

static const char kHex[] = "0123456789ABCDEF";

static void AppendEscaped(std::string& out, unsigned char c)
{
    out += '%';
    // The high half of the byte comes first: 0x2F becomes "%2F". The unsigned type keeps the shift
    // result between 0 and 15, within kHex.
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

std::string PercentEncode(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            AppendEscaped(out, c);
    }
    return out;
}

// Unlike PercentEncode, this leaves '/', '?', '&', '=' and '%' alone, so the query keeps its
// structure and existing escapes are not encoded twice.
std::string SafeRequestPath(const std::string& path)
{
    if (path.empty() || path[0] != '/' || (path.size() > 1 && path[1] == '/'))
        return "";
    std::string out;
    for (unsigned char c : path) {
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\')
            AppendEscaped(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

bool SplitPageAddress(const std::string& address, PageAddress& page)
{
    size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos)
        return false;
    std::string scheme = address.substr(0, schemeEnd);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https")
        return false;
    size_t hostStart = schemeEnd + 3;
    size_t pathStart = address.find_first_of("/?#", hostStart);
    std::string authority =
        address.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
    // User information before the host is not part of it.
    size_t at = authority.rfind('@');
    // This must precede the port search. In "user:pw@host" the last ':' belongs to the user
    // information, and "pw@host" would be taken for a port.
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    uint16_t port = 0;
    size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
        std::string digits = authority.substr(colon + 1);
        // Five digits are enough for 65535 and keep the conversion far from overflow.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        long value = DecimalValue(digits);
        if (value < 1 || value > 65535)
            return false;
        port = static_cast<uint16_t>(value);
        authority.erase(colon);
    }
    if (authority.empty() || authority.find_first_of(" \t\r\n/\\") != std::string::npos)
        return false;
    // The page is written after the last check, so a false return leaves it unchanged. Port 0
    // means that the address named none.
    page.host = authority.substr(0, 255);
    page.path = pathStart == std::string::npos ? "/" : address.substr(pathStart, 255);
    page.port = port;
    return true;
}

bool SameHost(const std::string& a, const std::string& b)
{
    // Equal lengths make b[i] valid for each index of the loop below.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

} // namespace device_reply
