/*
 * Speaks the client side of RTSP: each request is built as text and sent, and the reply's headers
 * supply what later requests need. DescribeUrl or SendOptions opens the connection;
 * SetupSubsession needs it open and obtains the session id, without which PlaySession and
 * TeardownSession return false. Requests hold requestLock_ from sending to reading, so two threads
 * cannot take each other's replies. Credentials proven by a DESCRIBE stay in authenticator_ for
 * the requests after it. With a tunnel port set, requests leave base64-encoded on a POST
 * connection while replies come back on a GET connection.
 */
#include "rtsp_client.h"

#include "base64_text.h"
#include "media_session.h"
#include "rtp_source.h"
#include "text_lines.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

constexpr char kProductName[] = "Nuvra Stream Media";
constexpr char kProductVersion[] = "1.0.1";
// A longer host is refused, not cut, since a cut name could resolve to a different machine.
constexpr size_t kMaxHostLength = 99;
// Applies to each quoted value by itself: 256 characters pass, 257 make the challenge unusable.
constexpr size_t kMaxChallengeField = 256;
// Each digit carries four random bits, 92 in all.
constexpr size_t kCookieDigits = 23;
// The pause between the tunnel's POST and the first encoded request; no reply to the POST is read.
constexpr int kPostSettleMs = 100;

// CSeq numbers are shared by every client of the process.
std::atomic<int> cseqCounter{0};

// The first number is 1. The increment is atomic, so clients on different threads never draw the
// same value at once.
int nextCSeq() { return ++cseqCounter; }

bool startsWithNoCase(const std::string& s, const char* prefix)
{
    size_t n = std::strlen(prefix);
    if (s.size() < n)
        return false;
    // The casts matter: std::tolower is undefined for a negative char, which a byte above 127 can
    // be.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first only measures, the second writes into a string of that size. An
// encoding error gives an empty string.
std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    // The extra byte is for vsnprintf's terminator, which lands on the string's own closing null.
    if (n > 0)
        std::vsnprintf(&out[0], size_t(n) + 1, fmt, again);
    va_end(again);
    return out;
}

// The quoted value of name="..." in a challenge line; false when absent or too long.
bool quotedValue(const std::string& line, const char* name, std::string& value)
{
    std::string key = std::string(name) + "=\"";
    size_t at = line.find(key);
    if (at == std::string::npos)
        return false;
    at += key.size();
    size_t end = line.find('"', at);
    if (end == std::string::npos || end - at > kMaxChallengeField)
        return false;
    value = line.substr(at, end - at);
    return true;
}

// A random tunnel session cookie: hexadecimal digits.
std::string randomCookie()
{
    std::random_device random;
    std::string cookie;
    while (cookie.size() < kCookieDigits)
        cookie += "0123456789abcdef"[random() & 15];
    return cookie;
}

} // namespace

// The User-Agent line is built once, with its line end, so the request templates append it as it
// stands. A null or empty application name leaves out the parentheses too.
CRtspClient::CRtspClient(CUsageEnvironment& env, const char* applicationName, uint16_t tunnelPort)
    : env_(env),
      tunnelPort_(tunnelPort)
{
    bool named = applicationName != nullptr && *applicationName != '\0';
    userAgent_ = format("User-Agent: %s%s%s%s%s\r\n", named ? applicationName : "", named ? " (" : "", kProductName,
                        kProductVersion, named ? ")" : "");
}

CRtspClient::~CRtspClient() { Reset(); }

// Returns to the unconnected state, forgetting session and credentials. Without a tunnel both
// members hold the same socket, hence the comparison: it must be closed once only.
void CRtspClient::Reset()
{
    if (outputSocket_ != inputSocket_)
        CloseSocket(outputSocket_);
    CloseSocket(inputSocket_);
    inputSocket_ = outputSocket_ = kNoSocket;
    baseUrl_.clear();
    lastSessionId_.clear();
    authenticator_.reset();
}

bool CRtspClient::ParseRtspUrl(const std::string& url, uint32_t& address, uint16_t& port, std::string& suffix)
{
    if (!startsWithNoCase(url, "rtsp://"))
        return false;
    size_t at = 7;
    size_t slash = url.find('/', at);
    size_t atSign = url.find('@', at);
    // An '@' after the first slash belongs to the path and must not move the start of the host.
    if (atSign != std::string::npos && (slash == std::string::npos || atSign < slash))
        at = atSign + 1;
    size_t hostEnd = url.find_first_of("/:", at);
    if (hostEnd == std::string::npos)
        hostEnd = url.size();
    if (hostEnd - at > kMaxHostLength)
        return false;
    address = ResolveIPv4(url.substr(at, hostEnd - at).c_str());
    if (address == 0)
        return false;
    port = kDefaultRtspPort;
    size_t rest = hostEnd;
    if (rest < url.size() && url[rest] == ':') {
        size_t digits = rest + 1;
        size_t end = digits;
        unsigned long value = 0;
        // Stopping once value exceeds 65535 keeps a long digit string from overflowing: "655360"
        // ends at 65536 and is refused below.
        while (end < url.size() && std::isdigit(static_cast<unsigned char>(url[end])) && value <= 65535)
            value = value * 10 + unsigned(url[end++] - '0');
        if (end == digits || value < 1 || value > 65535)
            return false;
        port = uint16_t(value);
        rest = end;
    }
    suffix = url.substr(rest);
    return true;
}

// True only when an '@' stands before the first slash, so an '@' in the path is not taken for
// credentials. The outputs are untouched on false.
bool CRtspClient::ParseUrlUserPassword(const std::string& url, std::string& user, std::string& password)
{
    if (!startsWithNoCase(url, "rtsp://"))
        return false;
    size_t end = url.find('/', 7);
    size_t atSign = url.find('@', 7);
    if (atSign == std::string::npos || (end != std::string::npos && atSign > end))
        return false;
    std::string credentials = url.substr(7, atSign - 7);
    // Only the first colon separates: "u:p:q" gives user "u" and password "p:q". Without a colon
    // the password is empty.
    size_t colon = credentials.find(':');
    user = credentials.substr(0, colon);
    password = colon == std::string::npos ? "" : credentials.substr(colon + 1);
    return true;
}

// Returns a complete header line, or an empty string that drops out of the request template. A
// stored nonce selects Digest, otherwise Basic is used. A digest covers method and URI, so the
// line has to be built anew for each request.
std::string CRtspClient::BuildAuthorization(const Authenticator* a, const char* method, const std::string& uri)
{
    // Nothing before the device has asked (a challenge gave a realm).
    if (a == nullptr || a->username() == nullptr || a->password() == nullptr || a->realm() == nullptr)
        return "";
    if (a->nonce() != nullptr) {
        char* response = a->computeDigestResponse(method, uri.c_str());
        std::string line =
            format("Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", response=\"%s\"\r\n",
                   a->username(), a->realm(), a->nonce(), uri.c_str(), response);
        // The digest buffer goes back to the authenticator that made it, whereas the Base64 text
        // below is released with delete[].
        a->reclaimDigestResponse(response);
        return line;
    }
    std::string pair = std::string(a->username()) + ":" + a->password();
    char* encoded = Base64Encode(pair.c_str());
    std::string line = format("Authorization: Basic %s\r\n", encoded);
    delete[] encoded;
    return line;
}

std::string CRtspClient::Authorization(const char* method, const std::string& uri) const
{
    return BuildAuthorization(&authenticator_, method, uri);
}

// Stores the challenge of a 401 in the authenticator, and returns true if there was one worth a
// retry. The first usable line wins, in the server's order; an empty line ends the search.
bool CRtspClient::HandleAuthFailure(unsigned status, const std::vector<std::string>& lines, Authenticator* a)
{
    if (status != 401 || a == nullptr)
        return false;
    for (const std::string& line : lines) {
        if (line.empty())
            break;
        std::string realm, nonce;
        if (line.rfind("WWW-Authenticate: Digest ", 0) == 0 && quotedValue(line, "realm", realm) &&
            quotedValue(line, "nonce", nonce)) {
            a->setRealmAndNonce(realm.c_str(), nonce.c_str());
            return true;
        }
        if (line.rfind("WWW-Authenticate: Basic ", 0) == 0 && quotedValue(line, "realm", realm)) {
            // The null nonce is what makes BuildAuthorization choose Basic.
            a->setRealmAndNonce(realm.c_str(), nullptr);
            return true;
        }
    }
    return false;
}

// Reads the fields after "Transport: " into a fresh TransportFields. True needs a server port or a
// channel pair; a line with only a source returns false, though fields has been overwritten.
bool CRtspClient::ParseTransport(const std::string& line, TransportFields& fields)
{
    if (!startsWithNoCase(line, "Transport: "))
        return false;
    fields = TransportFields();
    bool counts = false;
    // Every field is tried on its own: servers order them as they like.
    for (size_t at = 11; at < line.size();) {
        // With no further ';' the search gives npos, min turns that into the line's length, and
        // the step past it ends the loop.
        size_t end = std::min(line.find(';', at), line.size());
        const std::string field = line.substr(at, end - at);
        at = end + 1;
        unsigned short port = 0;
        unsigned rtp = 0, rtcp = 0;
        // Scanning stops at the dash, so "server_port=6970-6971" yields 6970.
        if (std::sscanf(field.c_str(), "server_port=%hu", &port) == 1) {
            fields.serverPort = port;
            counts = true;
        } else if (field.rfind("source=", 0) == 0) {
            fields.source = field.substr(7);
        } else if (std::sscanf(field.c_str(), "interleaved=%u-%u", &rtp, &rtcp) == 2 && rtp < 256 && rtcp < 256) {
            fields.rtpChannel = uint8_t(rtp);
            fields.rtcpChannel = uint8_t(rtcp);
            counts = true;
        }
    }
    return counts;
}

std::vector<std::string> CRtspClient::SplitLines(const std::string& text) { return splitLines(text); }

// Gives back a connected socket in blocking mode, or kNoSocket with nothing left open. The port is
// taken in host order and converted for the call.
sock_t CRtspClient::ConnectToServer(uint32_t address, uint16_t port)
{
    sock_t s = SetupStreamSocket(0, false);
    if (s == kNoSocket)
        return kNoSocket;
    if (!ConnectSocket(s, address, htons(port), kReplyTimeoutMs) || !SetNonBlocking(s, false)) {
        CloseSocket(s);
        return kNoSocket;
    }
    return s;
}

// Makes url the base for later requests and connects if there is no connection yet. An existing
// one is kept without parsing url again, so moving to another server needs Reset first. In tunnel
// mode tunnelPort_ replaces the URL's port.
bool CRtspClient::OpenConnection(const std::string& url)
{
    baseUrl_ = url;
    if (inputSocket_ != kNoSocket)
        return true;
    uint32_t address = 0;
    uint16_t port = 0;
    std::string suffix;
    if (!ParseRtspUrl(url, address, port, suffix))
        return false;
    sock_t s = ConnectToServer(address, tunnelPort_ != 0 ? tunnelPort_ : port);
    if (s == kNoSocket)
        return false;
    serverAddress_ = address;
    inputSocket_ = outputSocket_ = s;
    closed_ = false;
    if (tunnelPort_ != 0 && !SetupHttpTunnel(suffix)) {
        // Reset also clears baseUrl_, so it is saved across the call; a failed tunnel then looks
        // like a failed connect, with the URL kept and no sockets.
        std::string keep = baseUrl_;
        Reset();
        baseUrl_ = keep;
        return false;
    }
    return true;
}

// Opens the two halves of an RTSP-over-HTTP tunnel. The connection already made carries the GET
// and stays the input; a second one carries the POST and becomes the output. Both send the same
// cookie, by which the server pairs them. A false return can leave sockets open, which
// OpenConnection cleans up.
bool CRtspClient::SetupHttpTunnel(std::string suffix)
{
    if (suffix.empty())
        suffix = "/";
    const std::string cookie = randomCookie();
    // The GET goes without credentials; a 401 is answered once with them, on
    // a new connection (the server may have closed the refused one).
    for (int attempt = 0;; ++attempt) {
        std::string get =
            format("GET %s HTTP/1.0\r\n%sx-sessioncookie: %s\r\nAccept: application/x-rtsp-tunnelled\r\n"
                   "Pragma: no-cache\r\nCache-Control: no-cache\r\n%s\r\n",
                   suffix.c_str(), userAgent_.c_str(), cookie.c_str(), Authorization("GET", suffix).c_str());
        unsigned status = 0;
        std::vector<std::string> lines;
        // Sent unencoded: the HTTP headers themselves are not part of the tunnelled data.
        if (!SendRequest(get, false) || !GetResponse(false, status, lines))
            return false;
        if (status == 200)
            break;
        // Without a user name and password the second GET would equal the first, so the attempt
        // ends here.
        if (attempt > 0 || !HandleAuthFailure(status, lines, &authenticator_) || Authorization("GET", suffix).empty())
            return false;
        // At this point input and output are still the same socket, so one close covers both.
        CloseSocket(inputSocket_);
        inputSocket_ = outputSocket_ = ConnectToServer(serverAddress_, tunnelPort_);
        if (inputSocket_ == kNoSocket)
            return false;
    }
    sock_t post = ConnectToServer(serverAddress_, tunnelPort_);
    if (post == kNoSocket)
        return false;
    outputSocket_ = post;
    // If the GET was challenged, authenticator_ now knows the realm, so the POST carries
    // credentials at once, with a digest computed for its own method.
    std::string request =
        format("POST %s HTTP/1.0\r\n%sx-sessioncookie: %s\r\nContent-Type: "
               "application/x-rtsp-tunnelled\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
               "Content-Length: 32767\r\nExpires: Sun, 9 Jan 1972 00:00:00 GMT\r\n%s\r\n",
               suffix.c_str(), userAgent_.c_str(), cookie.c_str(), Authorization("POST", suffix).c_str());
    if (!SendRequest(request, false))
        return false;
    SleepMs(kPostSettleMs);
    return true;
}

// Writes the whole text to outputSocket_, in base64 when tunnelled. encodeIfTunnelled is false for
// the tunnel's own GET and POST.
bool CRtspClient::SendRequest(const std::string& text, bool encodeIfTunnelled)
{
    if (outputSocket_ == kNoSocket)
        return false;
    std::string wire = text;
    if (tunnelPort_ != 0 && encodeIfTunnelled) {
        char* encoded = Base64Encode(text.c_str());
        wire = encoded;
        delete[] encoded;
    }
    size_t sent = 0;
    // Send may accept only part of the data, so it is repeated from the first unsent byte. A
    // result of 0 or less marks the connection closed.
    while (sent < wire.size()) {
        long n = Send(outputSocket_, wire.data() + sent, wire.size() - sent);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        sent += size_t(n);
    }
    return true;
}

// Collects one reply's headers in response_, up to and including the blank line. Reading single
// bytes leaves whatever follows, a body or media, in the socket for the next reader.
bool CRtspClient::ReadResponse()
{
    response_.clear();
    const uint32_t deadline = TickCountMs() + kReplyTimeoutMs;
    auto remaining = [&] {
        // The signed difference survives a wrap of the tick count: deadline 5 with the clock at
        // 0xFFFFFFFB still leaves 10 ms.
        int32_t left = int32_t(deadline - TickCountMs());
        return left > 0 ? int(left) : 0;
    };
    auto readByte = [&](uint8_t& c) {
        long n = ReadSocket(inputSocket_, &c, 1, nullptr, remaining());
        if (n == 0)
            closed_ = true;
        return n == 1;
    };

    uint8_t c = 0;
    // Interleaved media frames ahead of the reply are skipped.
    for (;;) {
        if (!readByte(c))
            return false;
        if (c != '$')
            break;
        // Channel and 16-bit length, high byte first. The channel is not needed, because the
        // payload is only skipped.
        uint8_t framing[3];
        if (ReadSocketExact(inputSocket_, framing, 3, nullptr) != 3)
            return false;
        if (!SkipSocketBytes(inputSocket_, size_t(framing[1]) << 8 | framing[2]))
            return false;
    }
    bool content = false;
    for (;;) {
        // Line ends ahead of the first real character are dropped, otherwise stray blank lines
        // could pass for the end of the headers.
        if (c != '\r' && c != '\n')
            content = true;
        if (content || (c != '\r' && c != '\n'))
            response_ += char(c);
        if (content && response_.size() >= 4 && response_.compare(response_.size() - 4, 4, "\r\n\r\n") == 0)
            return true;
        // Bounds the memory that a reply without a blank line can take; such a reply counts as a
        // failure.
        if (response_.size() >= kResponseBufferSize || !readByte(c))
            return false;
    }
}

// Reads a reply and splits it into lines. With require200 unset, any parsed status returns true,
// so that callers can handle redirects and 401 themselves. After a refused status, status and
// lines still hold the reply.
bool CRtspClient::GetResponse(bool require200, unsigned& status, std::vector<std::string>& lines)
{
    lines.clear();
    status = 0;
    if (!ReadResponse())
        return false;
    lines = SplitLines(response_);
    // The first word is skipped unread, so "RTSP/1.0 200 OK" and "HTTP/1.0 200 OK" both give 200.
    if (lines.empty() || std::sscanf(lines[0].c_str(), "%*s%u", &status) != 1)
        return false;
    return !require200 || status == 200;
}

// The lock is recursive because a URL with credentials leads through DescribeLocked into
// DescribeWithPassword, which takes it again.
bool CRtspClient::DescribeUrl(const std::string& url, const Authenticator* authenticator, std::string& sdp)
{
    std::lock_guard<std::recursive_mutex> hold(requestLock_);
    return DescribeLocked(url, authenticator, sdp, 0);
}

// Performs one DESCRIBE and follows redirects by calling itself. The caller must hold
// requestLock_. hops counts the redirects followed so far in this chain.
bool CRtspClient::DescribeLocked(const std::string& url, const Authenticator* authenticator, std::string& sdp, int hops)
{
    std::string user, password;
    if (authenticator == nullptr && ParseUrlUserPassword(url, user, password))
        return DescribeWithPassword(url, user.c_str(), password.c_str(), sdp);
    // The tunnel's GET may be refused until it carries these credentials.
    if (authenticator != nullptr)
        authenticator_ = *authenticator;
    if (!OpenConnection(url))
        return false;
    // The copy served only the tunnel's handshake. Credentials return to authenticator_ once
    // DescribeWithPassword has succeeded with them.
    authenticator_.reset();
    std::string request =
        format("DESCRIBE %s RTSP/1.0\r\nCSeq: %d\r\nAccept: application/sdp\r\n%s%s\r\n", url.c_str(), nextCSeq(),
               BuildAuthorization(authenticator, "DESCRIBE", url).c_str(), userAgent_.c_str());
    unsigned status = 0;
    std::vector<std::string> lines;
    if (!SendRequest(request) || !GetResponse(false, status, lines))
        return false;
    if (status == 301 || status == 302) {
        if (hops >= kRedirectLimit)
            return false;
        for (const std::string& line : lines) {
            if (line.rfind("Location: ", 0) == 0) {
                std::string location = line.substr(10);
                // Without Reset, OpenConnection would keep the old server's connection. Passing
                // nullptr leaves the present credentials behind; the new URL may bring its own.
                Reset();
                return DescribeLocked(location, nullptr, sdp, hops + 1);
            }
        }
        return false;
    }
    if (status != 200) {
        // The challenge is written into the caller's object through the cast. DescribeWithPassword
        // depends on this to know whether and how to retry.
        HandleAuthFailure(status, lines, const_cast<Authenticator*>(authenticator));
        return false;
    }
    // -1 means no usable length. Then, as with a length of 0, sdp becomes empty and the call still
    // succeeds.
    long contentLength = -1;
    for (const std::string& line : lines) {
        if (line.rfind("Content-Length: ", 0) == 0 || line.rfind("Content-length: ", 0) == 0) {
            char* end = nullptr;
            // Both accepted spellings are 16 characters long, so the number starts at the same
            // offset.
            long value = std::strtol(line.c_str() + 16, &end, 10);
            if (end == line.c_str() + 16 || value < 0)
                break;
            contentLength = value;
            break;
        }
    }
    std::string body;
    if (contentLength > 0) {
        // Headers and body share one size limit. ReadResponse never accepts more than
        // kResponseBufferSize characters, so the subtraction cannot wrap.
        if (size_t(contentLength) > kResponseBufferSize - response_.size())
            return false;
        body.resize(size_t(contentLength));
        size_t have = 0;
        while (have < body.size()) {
            long n = ReadSocket(inputSocket_, &body[have], body.size() - have, nullptr, kBodyReadTimeoutMs);
            if (n <= 0)
                return false;
            have += size_t(n);
        }
    }
    // Null bytes are taken out so that the description is not cut short where it is read as a C
    // string.
    body.erase(std::remove(body.begin(), body.end(), '\0'), body.end());
    sdp = body;
    return true;
}

// Asks first without credentials, since no realm is known yet and BuildAuthorization returns
// nothing. If a 401 supplied a realm, a second request carries the answer. A failure without a
// challenge, such as a broken connection, is not retried.
bool CRtspClient::DescribeWithPassword(const std::string& url, const char* userName, const char* password,
                                       std::string& sdp)
{
    std::lock_guard<std::recursive_mutex> hold(requestLock_);
    Authenticator challenged;
    challenged.setUsernameAndPassword(userName, password, 0);
    bool ok = DescribeLocked(url, &challenged, sdp, 0);
    if (!ok && challenged.realm() != nullptr)
        ok = DescribeLocked(url, &challenged, sdp, 0);
    // Kept for the SETUP, PLAY and TEARDOWN that follow, which build their authorization from this
    // member.
    if (ok)
        authenticator_ = challenged;
    return ok;
}

// Asks which methods the server supports, connecting if necessary. Success requires a "Public: "
// line besides status 200; publicValue may be null when only that matters.
bool CRtspClient::SendOptions(const std::string& url, std::string* publicValue)
{
    std::lock_guard<std::recursive_mutex> hold(requestLock_);
    if (!OpenConnection(url))
        return false;
    std::string request =
        format("OPTIONS %s RTSP/1.0\r\nCSeq: %d\r\n%s\r\n", url.c_str(), nextCSeq(), userAgent_.c_str());
    // While media flow over this connection the reply is not read here: the request goes out, yet
    // the result is false.
    if (!SendRequest(request) || tcpStreaming_)
        return false;
    unsigned status = 0;
    std::vector<std::string> lines;
    if (!GetResponse(true, status, lines))
        return false;
    bool found = false;
    for (const std::string& line : lines) {
        if (startsWithNoCase(line, "Public: ")) {
            if (publicValue != nullptr)
                *publicValue = line.substr(8);
            found = true;
        }
    }
    return found;
}

// Sets up one track: builds its URL, offers a transport, then applies the reply to the subsession
// and its RTP interface. The first success yields the session id, which later calls send back so
// that their tracks join the same session.
bool CRtspClient::SetupSubsession(CMediaSubsession& sub, bool streamOutgoing, bool streamUsingTcp)
{
    std::lock_guard<std::recursive_mutex> hold(requestLock_);
    if (inputSocket_ == kNoSocket || sub.RtpSource() == nullptr)
        return false;
    std::string prefix = baseUrl_, separator, suffix = sub.ControlPath();
    size_t colon = suffix.find(':'), slash = suffix.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        prefix.clear();
    } else if (!(!prefix.empty() && prefix.back() == '/') && !(!suffix.empty() && suffix[0] == '/')) {
        separator = "/";
    }
    const bool raw = sub.ProtocolName() == "UDP";
    std::string firstLine = raw
        ? format("SETUP %s%s RTSP/1.0\r\n", prefix.c_str(), separator.c_str())
        : format("SETUP %s%s%s RTSP/1.0\r\n", prefix.c_str(), separator.c_str(), suffix.c_str());
    std::string transportType = streamUsingTcp                ? "/TCP;unicast"
        : IsMulticastAddress(sub.ConnectionEndpointAddress()) ? ";multicast"
                                                              : ";unicast";
    const char* mode = streamOutgoing ? ";mode=receive" : "";
    int first, second;
    const char* portKind;
    if (streamUsingTcp) {
        portKind = ";interleaved";
        // Each track takes two neighbouring channels, RTP and then RTCP: a counter at 2 offers 2-3
        // and moves on to 4. These are only an offer; the reply's channels are the ones used.
        first = interleavedChannel_;
        second = interleavedChannel_ + 1;
        interleavedChannel_ = uint8_t(interleavedChannel_ + 2);
    } else {
        // The client's port must be known before SETUP, as it is part of the request.
        if (sub.ClientPortNum() == 0)
            return false;
        portKind = ";client_port";
        first = sub.ClientPortNum();
        second = first + 1;
    }
    std::string transport =
        format(raw ? "Transport: RAW/RAW/UDP%s%s%s=%d-%d\r\n" : "Transport: RTP/AVP%s%s%s=%d-%d\r\n",
               transportType.c_str(), mode, portKind, first, second);
    std::string sessionLine = lastSessionId_.empty() ? "" : format("Session: %s\r\n", lastSessionId_.c_str());
    std::string request = format("%sCSeq: %d\r\n%s%s%s%s\r\n", firstLine.c_str(), nextCSeq(), transport.c_str(),
                                 sessionLine.c_str(), Authorization("SETUP", baseUrl_).c_str(), userAgent_.c_str());
    unsigned status = 0;
    std::vector<std::string> lines;
    if (!SendRequest(request) || !GetResponse(true, status, lines))
        return false;

    std::string sessionId;
    TransportFields reply;
    for (const std::string& line : lines) {
        if (line.rfind("Session: ", 0) == 0) {
            size_t start = line.find_first_not_of(' ', 9);
            size_t end = line.find(';', 9);
            // "Session: 1234;timeout=60" gives "1234". Without a ';' end is npos, the largest
            // value, so the comparison still holds and the rest of the line is taken.
            if (start != std::string::npos && start < end)
                sessionId = line.substr(start, (end == std::string::npos ? line.size() : end) - start);
            continue;
        }
        TransportFields fields;
        if (ParseTransport(line, fields))
            reply = fields;
    }
    if (sessionId.empty())
        return false;
    sub.sessionId = lastSessionId_ = sessionId;
    sub.serverAddress = reply.source;
    sub.serverPort = reply.serverPort;
    sub.rtpChannel = reply.rtpChannel;
    sub.rtcpChannel = reply.rtcpChannel;
    CRtpInterface& rtp = sub.RtpSource()->Interface();
    if (streamUsingTcp) {
        // 255 stands for no channel; without one the media on the shared connection could not be
        // told apart.
        if (reply.rtpChannel == 255)
            return false;
        // The RTP interface reads from the connection that also carries replies. This client keeps
        // the handle and closes it in Reset.
        rtp.SetStreamSocket(inputSocket_, reply.rtpChannel);
    } else {
        sub.SetDestinations(serverAddress_);
        // RTP is taken only from the device (or the sender its reply names).
        uint32_t sender = reply.source.empty() ? 0 : ResolveIPv4(reply.source.c_str());
        // With a source filter in the session the expected sender is left alone. A source that is
        // absent or does not resolve falls back to the server's address.
        if (sub.RtpSocket() != nullptr && sub.Parent().SourceFilter() == 0)
            sub.RtpSocket()->SetExpectedSender(sender != 0 ? sender : serverAddress_);
    }
    return true;
}

// Starts or resumes the session at baseUrl_, so one request covers all its tracks. A negative
// start sends no Range; a negative end leaves the range open.
bool CRtspClient::PlaySession(CMediaSession& session, double start, double end, float scale)
{
    std::lock_guard<std::recursive_mutex> hold(requestLock_);
    if (lastSessionId_.empty())
        return false;
    // The session's present scale counts as well: going from 2 back to 1 must be sent, or the
    // server would stay at 2.
    std::string scaleLine = scale != 1.0f || session.scale != 1.0f ? format("Scale: %f\r\n", double(scale)) : "";
    // A start of 10 with an end of 20.5 gives "npt=10.000-20.500"; 0 with -1 gives "npt=0.000-".
    std::string range = start < 0 ? ""
        : end >= 0                ? format("Range: npt=%.3f-%.3f\r\n", start, end)
                                  : format("Range: npt=%.3f-\r\n", start);
    std::string request = format("PLAY %s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\n%s%s%s%s\r\n", baseUrl_.c_str(),
                                 nextCSeq(), lastSessionId_.c_str(), scaleLine.c_str(), range.c_str(),
                                 Authorization("PLAY", baseUrl_).c_str(), userAgent_.c_str());
    unsigned status = 0;
    std::vector<std::string> lines;
    if (!SendRequest(request) || !GetResponse(true, status, lines))
        return false;
    for (const std::string& line : lines) {
        float value = 0;
        // The server may grant another scale than the one requested, and its answer is what the
        // next call compares with.
        if (startsWithNoCase(line, "Scale: ") && std::sscanf(line.c_str() + 7, "%f", &value) == 1)
            session.scale = value;
    }
    return true;
}

// Ends the session known by lastSessionId_. Over UDP the id is cleared only after a 200, so a
// refused TEARDOWN can be repeated.
bool CRtspClient::TeardownSession(CMediaSession&)
{
    std::lock_guard<std::recursive_mutex> hold(requestLock_);
    if (lastSessionId_.empty())
        return false;
    std::string request =
        format("TEARDOWN %s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\n%s%s\r\n", baseUrl_.c_str(), nextCSeq(),
               lastSessionId_.c_str(), Authorization("TEARDOWN", baseUrl_).c_str(), userAgent_.c_str());
    if (!SendRequest(request))
        return false;
    // With media on the connection the reply would sit behind them.
    if (interleavedChannel_ != 0)
        return true;
    unsigned status = 0;
    std::vector<std::string> lines;
    if (!GetResponse(true, status, lines))
        return false;
    lastSessionId_.clear();
    return true;
}
