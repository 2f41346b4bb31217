#pragma once
// One HTTP event request: the server address split into host, port and path,
// the checks that keep settings and query text inside the request line and
// headers, and the request head.
#include <string>

struct EventServerAddress {
    std::string host;
    std::string port; // decimal text, "80" when the address names none
    std::string path; // from the first "/" after the host, "/" when none
};

constexpr int kMaxAddressLength = 100;
constexpr int kMaxPortLength = 7;

// "http://" (the scheme in either case) then host[:port][/path]. False for
// another scheme, an empty host or port, an over-long address or port text,
// or a character that does not belong in a URL (control, space, DEL).
bool parseEventServer(const std::string& address, EventServerAddress& out);

// True when text holds no CR, LF, space or other control character.
bool isRequestLineSafe(const std::string& text);
// True when text holds no CR, LF or other control character (a space is kept:
// user names and passwords travel base64-encoded).
bool isHeaderValueSafe(const std::string& text);

// The parts of the request head, each sent as its own write; the Authorization
// part is empty when user name and password are both empty.
struct EventRequestHead {
    std::string requestLine;
    std::string userAgent;
    std::string authorization;
    std::string hostAndConnection;
    std::string end;
};
EventRequestHead buildEventRequest(const EventServerAddress& server, const std::string& firstQuery,
                                   const std::string& secondQuery, const std::string& user,
                                   const std::string& password);

// The most of a server's status line that is read.
constexpr int kStatusLineCapacity = 256;
// True for a status line "HTTP/x.y 2nn ...".
bool isSuccessStatus(const std::string& statusLine);
// The status code of the line, 0 when it is no status line.
int statusCode(const std::string& statusLine);
