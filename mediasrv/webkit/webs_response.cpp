// Replies: raw writes with a stall limit, status replies and the error page,
// redirects, the end of a request, the status and MIME tables.
#include "webs_internal.h"

#include "markup_escape.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

struct StatusText {
    int code;
    const char* text;
};

// Searched by websErrorMsg. The phrases go into the reply head and the error page unescaped, so an
// entry must hold no line break and no markup.
constexpr StatusText kStatusTexts[] = {
    {200, "OK"},
    {204, "No Content"},
    {301, "Redirect"},
    {302, "Redirect"},
    {304, "Use local copy"},
    {400, "Page not found"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Site or Page Not Found"},
    {405, "Access Denied"},
    {413, "Request Entity Too Large"},
    {417, "Expectation Failed"},
    {500, "Web Error"},
    {501, "Not Implemented"},
    {503, "Site Temporarily Unavailable. Try again."},
};

struct MimeType {
    const char* type;
    const char* ext;
};

// The extension includes its dot, because websGetMimeType compares from the last dot of the path
// onward. Rows with an empty extension are skipped by that lookup.
constexpr MimeType kMimeList[] = {
    {"application/java", ".class"},
    {"application/java", ".jar"},
    {"text/html", ".asp"},
    {"text/html", ".htm"},
    {"text/html", ".html"},
    {"text/xml", ".xml"},
    {"image/gif", ".gif"},
    {"image/jpeg", ".jpg"},
    {"text/css", ".css"},
    {"text/plain", ".txt"},
    {"application/x-javascript", ".js"},
    {"application/x-shockwave-flash", ".swf"},
    {"application/x-rtsp-tunnelled", ".sdp"},
    {"multipart/form-data", ""},
    {"audio/pcmu", ""},
};

struct ServerTexts {
    std::string realm;
    std::string ipaddr;
    std::string host;
    const char* (*serverName)() = nullptr;
};

ServerTexts& texts()
{
    static ServerTexts t;
    return t;
}

// Formats in two passes: the first measures, the second fills a buffer of that size. The first
// works on a copy because it uses up the argument list. Empty output and a format error both give
// an empty string.
std::string vformat(const char* fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return "";
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    vsnprintf(buf.data(), buf.size(), fmt, ap);
    return std::string(buf.data(), static_cast<size_t>(n));
}

// Header values built from request text never carry line breaks.
std::string headerSafe(const std::string& s)
{
    std::string out;
    for (char c : s) {
        // The cast keeps bytes from 0x80 up, which a signed char would make negative. Tabs are
        // dropped with the other control characters; "a\r\nb" becomes "ab".
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            out += c;
    }
    return out;
}

} // namespace

const char* websErrorMsg(int code)
{
    for (const StatusText& s : kStatusTexts) {
        if (s.code == code)
            return s.text;
    }
    return "";
}

const char* websGetMimeType(const char* path)
{
    const char* dot = strrchr(path, '.');
    const char* slash = strrchr(path, '/');
    // A dot counts only in the last path component: in "/v1.2/readme" the last slash comes after
    // the dot, so the answer is text/plain.
    if (dot && (!slash || dot > slash)) {
        for (const MimeType& m : kMimeList) {
            if (m.ext[0] && strcasecmp(m.ext, dot) == 0)
                return m.type;
        }
    }
    return "text/plain";
}

std::string websEscapeHtml(const char* text) { return markupEscaped(text ? text : ""); }

std::string websDateString(long seconds)
{
    time_t t = static_cast<time_t>(seconds);
    tm g{};
    gmtime_r(&t, &g);
    char buf[64];
    strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S GMT", &g);
    return buf;
}

void websSetRealm(const char* realm) { texts().realm = realm ? realm : ""; }
const char* websGetRealm() { return texts().realm.c_str(); }
void websSetIpaddr(const char* ipaddr) { texts().ipaddr = ipaddr ? ipaddr : ""; }
void websSetHost(const char* host) { texts().host = host ? host : ""; }
void websSetServerName(const char* (*serverName)()) { texts().serverName = serverName; }
const char* websIpaddrText() { return texts().ipaddr.c_str(); }

std::string websServerHostText() { return texts().host.empty() ? texts().ipaddr : texts().host; }

const char* websServerName()
{
    const char* name = texts().serverName ? texts().serverName() : nullptr;
    return name ? name : "";
}

// Sends all n bytes and returns n, or returns -1. When the send buffer of a non-blocking socket is
// full it waits in poll; the stall limit applies to each such wait, not to the whole transfer.
int websWriteRaw(webs_t wp, const char* data, size_t n)
{
    if (wp->fd < 0 || wp->writeFailed)
        return -1;
    const int stallMs = websGetLimits().writeStallMs;
    size_t done = 0;
    while (done < n) {
        // Without MSG_NOSIGNAL a write to a closed peer would raise SIGPIPE, which by default ends
        // the process.
        ssize_t r = send(wp->fd, data + done, n - done, MSG_NOSIGNAL);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{wp->fd, POLLOUT, 0};
            if (poll(&p, 1, stallMs) > 0)
                continue;
        }
        // Part of the data may already be out, so the failure is remembered and later writes
        // return -1 at once, without another stall.
        wp->writeFailed = true;
        return -1;
    }
    wp->bytesWritten += n;
    return static_cast<int>(n);
}

void websSendContinue(webs_t wp)
{
    if (!wp->expectContinue || wp->continueSent || wp->bytesWritten > 0)
        return;
    // Set before the write, so the interim reply is tried once even if sending it fails.
    wp->continueSent = true;
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    websWriteRaw(wp, kContinue, sizeof(kContinue) - 1);
    wp->bytesWritten = 0; // an interim reply: the real head is still to come
}

int websWrite(webs_t wp, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return websWriteRaw(wp, s.data(), s.size());
}

int websWriteBlock(webs_t wp, const char* buf, int nChars)
{
    if (nChars < 0)
        return -1;
    return websWriteRaw(wp, buf, static_cast<size_t>(nChars));
}

// Builds head and body in one string and sends them together. If a head has already gone out, just
// the message follows; a null message sends no body. A redirect target selects HTTP/1.0 and adds
// Location. The request stays open, so the caller has to end it with websDone.
void websResponse(webs_t wp, int code, const char* message, const char* redirect)
{
    std::string out;
    if (wp->bytesWritten == 0 && !(wp->flags & WEBS_HEADER_DONE)) {
        wp->flags |= WEBS_HEADER_DONE;
        char line[256];
        snprintf(line, sizeof(line), "HTTP/%s %d %s\r\n", redirect ? "1.0" : "1.1", code, websErrorMsg(code));
        out += line;
        out += "Server: " + headerSafe(websServerName()) + "\r\n";
        out += "Date: " + websDateString(time(nullptr)) + "\r\n";
        if (code == 401) {
            // A stale value of TRUE tells a Digest client to retry with the new nonce, without
            // asking the user for the password again.
            std::string realm = headerSafe(websGetRealm());
            // Digest is offered first; Basic stays for clients without Digest.
            out += "WWW-Authenticate: Digest realm=\"" + realm + "\", domain=\"" + headerSafe(websServerHostText()) +
                "\",qop=\"auth\", nonce=\"" + websMakeNonce() + "\", opaque=\"" + websMakeNonce() +
                "\",algorithm=\"MD5\", stale=\"" + (wp->staleNonce ? "TRUE" : "FALSE") + "\"\r\n";
            out += "WWW-Authenticate: Basic realm=\"" + realm + "\"\r\n";
        }
        out += "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
        out += "Content-Type: text/html\r\n";
        if (redirect)
            out += "Location: " + headerSafe(redirect) + "\r\n";
        // The head carries no Content-Length, so the client finds the end of the body by the
        // connection closing.
        out += "\r\n";
    }
    if (!(wp->flags & WEBS_HEAD_REQUEST) && message) {
        out += message;
        out += "\r\n";
    }
    websWriteRaw(wp, out.data(), out.size());
}

// Escapes the message after formatting, so that the arguments are covered as well as the format
// text. It does not end the request; the caller does that with websDone.
void websError(webs_t wp, int code, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string message = websEscapeHtml(vformat(fmt, ap).c_str());
    va_end(ap);
    std::string page = std::string("<html><head><title>Document Error: ") + websErrorMsg(code) +
        "</title></head>\r\n<body><h2>Access Error: " + websErrorMsg(code) + "</h2>\r\n<p>" + message +
        "</p></body></html>";
    websResponse(wp, code, page.c_str(), nullptr);
}

void websRedirect(webs_t wp, const char* url)
{
    std::string target = headerSafe(url ? url : "/");
    if (target.compare(0, 7, "http://") != 0 && target.compare(0, 8, "https://") != 0) {
        std::string host = headerSafe(wp->host.empty() ? websServerHostText() : wp->host);
        if (target.empty() || target[0] != '/')
            target = "/" + target;
        target = "http://" + host + target;
    }
    // The link in the page needs HTML escaping, while the Location header takes the plain target.
    std::string escaped = websEscapeHtml(target.c_str());
    std::string body = "<html><head></head><body>\r\nThis document has moved to a new <a href=\"" + escaped +
        "\">location</a>.\r\nPlease update your documents to reflect the new location.\r\n</body></html>";
    websResponse(wp, 302, body.c_str(), target.c_str());
    websDone(wp, 302);
}

// Writes a fixed 200 head without checking for an earlier one. The flag makes a later websResponse
// add just its message. The html tag opened here is closed by websFooter.
void websHeader(webs_t wp)
{
    wp->flags |= WEBS_HEADER_DONE;
    websWrite(wp, "HTTP/1.1 200 OK\r\n");
    websWrite(wp, "Server: %s\r\n", headerSafe(websServerName()).c_str());
    websWrite(wp, "Pragma: no-cache\r\nCache-control: no-cache\r\nContent-Type: text/html\r\n\r\n<html>\r\n");
}

void websFooter(webs_t wp) { websWrite(wp, "</html>\r\n"); }

void websDone(webs_t wp, int) { websFinish(wp, false); }
// The socket stays open and passes to the caller, who must fetch it with websGetSocket beforehand,
// since finishing sets wp->fd to -1.
void websDone_keepSock(webs_t wp, int) { websFinish(wp, true); }
