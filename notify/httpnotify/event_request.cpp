#include "event_request.h"

#include "base64.h"

#include <cctype>
#include <strings.h>

namespace {

bool isControlOrSpace(unsigned char c) { return c <= 0x20 || c == 0x7F; }

} // namespace

bool isRequestLineSafe(const std::string& text)
{
    for (unsigned char c : text)
        if (isControlOrSpace(c))
            return false;
    return true;
}

bool isHeaderValueSafe(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

bool parseEventServer(const std::string& address, EventServerAddress& out)
{
    constexpr size_t kSchemeLength = 7; // "http://"
    if (address.size() > size_t(kMaxAddressLength) || address.size() <= kSchemeLength ||
        strncasecmp(address.c_str(), "http", 4) != 0 || address.compare(4, 3, "://") != 0 ||
        !isRequestLineSafe(address))
        return false;
    const std::string rest = address.substr(kSchemeLength);
    const size_t slash = rest.find('/');
    std::string hostPart = rest.substr(0, slash);
    out.path = slash == std::string::npos ? "/" : rest.substr(slash);
    const size_t colon = hostPart.find(':');
    out.port = colon == std::string::npos ? "80" : hostPart.substr(colon + 1);
    out.host = hostPart.substr(0, colon);
    if (out.host.empty() || out.port.empty() || out.port.size() > size_t(kMaxPortLength))
        return false;
    for (char c : out.port)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

EventRequestHead buildEventRequest(const EventServerAddress& server, const std::string& firstQuery,
                                   const std::string& secondQuery, const std::string& user, const std::string& password)
{
    EventRequestHead head;
    head.requestLine = "GET " + server.path + "?" + firstQuery + secondQuery + " HTTP/1.1\r\n";
    head.userAgent = "User-Agent: Nuvra Encoder V1.1\r\n";
    if (!user.empty() || !password.empty())
        head.authorization = "Authorization: Basic " + base64Encode(user + ":" + password) + "\r\n";
    head.hostAndConnection = "Host: " + server.host + "\r\nConnection: Keep-Alive\r\n";
    head.end = "\r\n";
    return head;
}

int statusCode(const std::string& statusLine)
{
    if (statusLine.compare(0, 5, "HTTP/") != 0)
        return 0;
    const size_t space = statusLine.find(' ');
    if (space == std::string::npos || statusLine.size() < space + 4)
        return 0;
    int code = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(statusLine[i])))
            return 0;
        code = code * 10 + (statusLine[i] - '0');
    }
    return code;
}

bool isSuccessStatus(const std::string& statusLine)
{
    const int code = statusCode(statusLine);
    return code >= 200 && code <= 299;
}
