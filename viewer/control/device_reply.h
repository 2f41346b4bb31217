#pragma once
// The control's side of the device's web interface, without any Windows
// call: the replies of the getparam form, the values the control derives from
// them, the page address it is embedded in, and the encoding of what it puts
// into a request.
#include <cstdint>
#include <functional>
#include <string>

namespace device_reply {

// The getparam form's reply: one "key=value\n" line per key. Calls each for
// every whole line; a last line without its line feed is ignored.
void ForEachKeyLine(const std::string& reply, const std::function<void(const std::string&, const std::string&)>& each);
// The text between the reply's first '=' and the following line feed (or
// the end); empty when there is no '='.
std::string SingleValue(const std::string& reply);
// The values of the key lines in reply order, each followed by '#'.
std::string JoinedValues(const std::string& reply);
// The C library's decimal conversion: leading digits, 0 when there are none.
long DecimalValue(const std::string& text);

// What the control keeps of the device's settings.
struct DeviceParameters {
    std::string hostName;
    int imprintTimestamp = 0;
    std::string imprintText;
    int maxFrameCode = 0;
    int videoStandard = 0;
    std::string udpAccessName, multicastAccessName, httpAccessName;
    std::string rtspPort;
    std::string codecType;
    uint16_t mediaKind = 1;
    int showAlert = 0;
    int windowEnabled[3] = {};
    std::string windowName[3];
    int sensitivity = 0;
    std::string presetReply;
};

// The control's getparam requests, each "/kivo-cgi/" and the text here.
extern const char* const kCodecTypePath;
extern const char* const kParameterPaths[7]; // in the order Connect asks them
extern const char* const kPresetNamesPath;

// Stores what a reply to one of the paths above says (the path given whole,
// "/kivo-cgi/..."); false when the path is none of them.
bool StoreReply(const std::string& path, const std::string& reply, DeviceParameters& into);

// The device's codec type: 2 (MJPEG over the HTTP pulls) for "1,[1,1,(1,2)]"
// or a decimal 2; 1 (MPEG-4 over RTSP) for anything else.
uint16_t MediaKindFromCodecType(const std::string& text);
// Pictures a second for the device's frame-rate code under video standard
// 1 or 2; other codes and standards give the code itself.
int MaxFrameRate(int code, int standard);

// MagicCode: "user:password" in standard Base64, decoded into at most 99
// bytes. Without a ':' the user name is empty and the text is the password.
void DecodeMagicCode(const std::string& code, std::string& userName, std::string& password);

// Percent-encodes every byte except letters, digits and "-._~": a name or
// value put into a request's query.
std::string PercentEncode(const std::string& text);
// A request path and query from outside: must start with '/' (and not with
// "//"); bytes that may not stand in a request line (controls, space,
// non-ASCII, quotes, angle brackets, backslash) are percent-encoded. Empty
// when it cannot be a path on the device.
std::string SafeRequestPath(const std::string& path);

// "http://host[:port]/path" (the page that embeds the control) split into
// its parts; false when it is no http or https address with a host.
struct PageAddress {
    std::string host;
    std::string path;
    uint16_t port = 0;
};
bool SplitPageAddress(const std::string& address, PageAddress& page);
// Host names compare without regard to case.
bool SameHost(const std::string& a, const std::string& b);

} // namespace device_reply
