// Request intake: request line, header block, path normalisation, query
// variables and the CGI-style environment.
#include "webs_internal.h"

#include "base64.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Turns the raw bytes of a request head into the fields of the request record and gives handlers
// access to them. websParseHead comes first: it checks the request line, normalises the path and
// passes each complete header to applyHeader, stopping at the first status code that refuses the
// request. websParseQuery and websSetEnv run later, from websHandleRequest, once the query also
// holds a form post's body. The text accessors return pointers into the record's own strings,
// which hold only while the record lives and the string is unchanged.
constexpr size_t kMaxJoinedValue = 255;

std::string lower(std::string s)
{
    // The cast matters: tolower is undefined for negative values, which bytes above 0x7f can be in
    // a plain char.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Accepts both CRLF and bare LF line ends. Empty lines at the end are dropped, so the blank line
// that closes the header block is not taken for a header.
std::vector<std::string> splitLines(const std::string& head)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < head.size()) {
        size_t nl = head.find('\n', start);
        if (nl == std::string::npos)
            nl = head.size();
        std::string line = head.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = nl + 1;
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// Parses the Digest parameter list: name=value or name="quoted value", commas between.
void parseDigest(const std::string& text, WebsDigest& d)
{
    size_t i = 0;
    while (i < text.size()) {
        // Skips any run of separators, so empty list items do no harm.
        while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t'))
            ++i;
        size_t eq = text.find('=', i);
        if (eq == std::string::npos)
            return;
        std::string name = lower(trim(text.substr(i, eq - i)));
        i = eq + 1;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::string value;
        // Commas inside quotes belong to the value, and a backslash takes the next character
        // literally, so a quoted value can contain a quote.
        if (i < text.size() && text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                value += text[i++];
            }
            // Steps over the closing quote. When it is missing, the value has run to the end of
            // the text and the outer loop stops.
            ++i;
        } else {
            size_t end = text.find(',', i);
            if (end == std::string::npos)
                end = text.size();
            value = trim(text.substr(i, end - i));
            i = end;
        }
        // Unknown names are ignored; of a repeated name the last value stays.
        if (name == "username")
            d.username = value;
        else if (name == "realm")
            d.realm = value;
        else if (name == "nonce")
            d.nonce = value;
        else if (name == "uri")
            d.uri = value;
        else if (name == "response")
            d.response = value;
        else if (name == "opaque")
            d.opaque = value;
        else if (name == "nc")
            d.nc = value;
        else if (name == "cnonce")
            d.cnonce = value;
        else if (name == "qop")
            d.qop = value;
        else if (name == "algorithm")
            d.algorithm = value;
    }
}

// Splits the scheme word from the rest. Every scheme other than Basic is read as a Digest
// parameter list and flagged as Digest; fields it does not supply stay empty, and websCheckDigest
// refuses an empty response.
void parseAuthorization(webs_t wp, const std::string& value)
{
    size_t sp = value.find(' ');
    wp->authScheme = value.substr(0, sp);
    wp->credentials = sp == std::string::npos ? "" : trim(value.substr(sp + 1));
    if (lower(wp->authScheme) == "basic") {
        // Lenient, as browsers and players have always been served: characters
        // outside the alphabet are skipped.
        std::string decoded;
        base64Decode(wp->credentials, Base64Mode::kLenient, decoded);
        // The first colon divides, so a password may contain colons: "user:a:b" gives the password
        // "a:b". Without a colon the whole text is the user name and the password is empty.
        size_t colon = decoded.find(':');
        wp->userName = decoded.substr(0, colon);
        wp->password = colon == std::string::npos ? "" : decoded.substr(colon + 1);
        wp->flags |= WEBS_AUTH_BASIC;
    } else {
        parseDigest(wp->credentials, wp->digest);
        wp->userName = wp->digest.username;
        wp->flags |= WEBS_AUTH_DIGEST;
    }
    // Names end at a NUL like every C string the forms compare.
    wp->userName = wp->userName.c_str();
    wp->password = wp->password.c_str();
}

// Content-Length: digits only (a leading '-' means "none"). False when malformed.
bool parseContentLength(const std::string& v, long& out)
{
    if (v.empty())
        return false;
    // "-1" is accepted as a length of 0; a minus sign alone is malformed.
    if (v[0] == '-') {
        out = 0;
        return v.size() > 1 && std::all_of(v.begin() + 1, v.end(), ::isdigit);
    }
    // Fifteen digits fit easily in a 64-bit long, so stol cannot overflow there.
    if (!std::all_of(v.begin(), v.end(), ::isdigit) || v.size() > 15)
        return false;
    out = std::stol(v);
    return true;
}

// Stores one complete header, its name already lower-cased, and copies those the kit uses into
// their own fields. Returns 0, or a status code with error set, which ends the parsing.
int applyHeader(webs_t wp, const std::string& name, const std::string& value, std::string& error)
{
    // "user-agent" becomes HTTP_USER_AGENT. A repeated header overwrites the variable, so the last
    // value stays here, while wp->headers keeps them all.
    std::string cgi = "HTTP_";
    for (char c : name)
        cgi += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    wp->cgiVars[cgi] = value;

    if (name == "user-agent") {
        wp->userAgent = value;
    } else if (name == "host") {
        wp->host = value;
    } else if (name == "authorization") {
        parseAuthorization(wp, value);
    } else if (name == "content-length") {
        long len = 0;
        // A repeated Content-Length must agree with the earlier one, or the end of the body would
        // be ambiguous: 5 and 5 pass, 5 and 6 give 400.
        if (!parseContentLength(value, len) || (wp->contentLengthGiven && len != wp->contentLength)) {
            error = "Bad Content-Length";
            return 400;
        }
        wp->contentLengthGiven = true;
        // An explicit 0 leaves WEBS_CLEN unset; contentLengthGiven is what tells it from an absent
        // header.
        wp->contentLength = len > 0 ? len : 0;
        if (len > 0) {
            wp->flags |= WEBS_CLEN;
            wp->cgiVars["CONTENT_LENGTH"] = value;
        }
    } else if (name == "content-type") {
        wp->contentType = value;
        wp->cgiVars["CONTENT_TYPE"] = value;
        // This comparison and the next are exact, so capitals or added parameters do not match.
        // The multipart test looks only at the first 19 characters, because the boundary follows
        // them.
        if (value == "application/x-rtsp-tunnelled")
            wp->flags |= WEBS_RTSP_TUNNEL;
        if (value == "audio/pcmu")
            wp->flags |= WEBS_AUDIO_PCMU;
        if (value.compare(0, 19, "multipart/form-data") == 0) {
            wp->flags |= WEBS_MULTIPART;
            // "multipart/form-data; boundary=xyz" gives "xyz". Everything after the first equals
            // sign is taken, including any quotes.
            size_t eq = value.find('=');
            if (eq != std::string::npos)
                wp->boundary = value.substr(eq + 1);
        }
    } else if (name == "cookie") {
        wp->cookie = value;
    } else if (name == "x-sessioncookie") {
        wp->sessionCookie = value;
    } else if (name == "expect") {
        if (lower(value) != "100-continue") {
            error = "Unsupported expectation";
            return 417;
        }
        wp->expectContinue = true;
    } else if (name == "transfer-encoding") {
        // Body length is known here only from Content-Length, so a body framed in another way is
        // refused rather than misread.
        error = "Transfer encodings are not supported";
        return 501;
    }
    return 0;
}

} // namespace

// Decodes in a single pass: %41 is 4 * 16 + 1 = 65, the letter A, and %2541 becomes the text %41.
// Returns false on a cut-off or non-hex escape, leaving out partly filled, so callers must not use
// it then. %00 yields a real NUL, which the callers deal with. Paths pass plusIsSpace as false
// because a plus is an ordinary character there.
bool websUrlDecode(const std::string& in, std::string& out, bool plusIsSpace)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            if (i + 2 >= in.size())
                return false;
            int hi = hexValue(in[i + 1]);
            int lo = hexValue(in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return true;
}

// Decoding comes before splitting, so an escaped slash or dot is judged like a plain one and
// %2e%2e is refused as "..". "/A//b/./c%20d/" becomes "/a/b/c d/".
bool websNormalisePath(const std::string& rawPath, std::string& out)
{
    std::string decoded;
    if (!websUrlDecode(rawPath, decoded, false))
        return false;
    if (decoded.empty() || decoded[0] != '/')
        return false;
    // C string functions would stop at the NUL and see a shorter path than the one checked here.
    if (decoded.find('\0') != std::string::npos)
        return false;
    std::vector<std::string> segments;
    size_t start = 1;
    while (start <= decoded.size()) {
        size_t slash = decoded.find('/', start);
        if (slash == std::string::npos)
            slash = decoded.size();
        std::string seg = decoded.substr(start, slash - start);
        if (seg == "..")
            return false;
        if (!seg.empty() && seg != ".")
            segments.push_back(seg);
        start = slash + 1;
    }
    out = "/";
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i)
            out += '/';
        out += segments[i];
    }
    // A trailing slash is kept, but not for the root, which already is "/" and would become "//".
    if (segments.size() > 0 && decoded.back() == '/')
        out += '/';
    // Handler prefixes and the .asp test compare with this text, so they need lower case only.
    out = lower(out);
    return true;
}

// Looks at the first headLength bytes only; body bytes that arrived with the head stay in wp->in.
// On a refusal the record remains partly filled, with the method and URL set if parsing got that
// far.
int websParseHead(webs_t wp, std::string& error)
{
    std::vector<std::string> lines = splitLines(wp->in.substr(0, wp->headLength));
    if (lines.empty()) {
        error = "Bad request";
        return 400;
    }
    const std::string& requestLine = lines[0];
    std::vector<std::string> words;
    size_t i = 0;
    // Runs of spaces count as one separator and tabs do not separate, so a tab in the URL reaches
    // the character check below and is refused.
    while (i < requestLine.size()) {
        while (i < requestLine.size() && requestLine[i] == ' ')
            ++i;
        size_t end = requestLine.find(' ', i);
        if (end == std::string::npos)
            end = requestLine.size();
        if (end > i)
            words.push_back(requestLine.substr(i, end - i));
        i = end;
    }
    // Two words are a request line without a protocol, which is then treated as HTTP/1.0.
    if (words.size() < 2 || words.size() > 3) {
        error = "Bad request";
        return 400;
    }
    wp->method = words[0];
    if (wp->method == "POST") {
        wp->flags |= WEBS_POST_REQUEST;
    } else if (wp->method == "HEAD") {
        wp->flags |= WEBS_HEAD_REQUEST;
    } else if (wp->method != "GET") {
        error = "Bad request type";
        return 400;
    }
    // Kept exactly as received, because websCheckDigest compares the client's uri parameter with
    // it.
    wp->url = words[1];
    wp->protocol = words.size() == 3 ? words[2] : "HTTP/1.0";
    if (wp->protocol.compare(0, 5, "HTTP/") != 0) {
        error = "Bad protocol";
        return 400;
    }
    for (char c : wp->url) {
        // Refuses control characters. The cast lets bytes from 0x80 up pass, which as negative
        // chars would count as below 0x21.
        if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) {
            error = "Bad URL";
            return 400;
        }
    }
    std::string target = wp->url;
    if (target.compare(0, 7, "http://") == 0) {
        size_t slash = target.find('/', 7);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    // The split comes before decoding, so an escaped question mark remains part of the path.
    size_t q = target.find('?');
    std::string rawPath = target.substr(0, q);
    wp->query = q == std::string::npos ? "" : target.substr(q + 1);
    if (!websNormalisePath(rawPath, wp->path)) {
        error = "Bad URL";
        return 400;
    }

    std::string name, value;
    // A header may continue on the next line, so it is held in name and value and applied only
    // when another header or the end shows that it is complete. An empty name means that nothing
    // is held.
    auto flush = [&]() -> int {
        if (name.empty())
            return 0;
        wp->headers.emplace_back(name, value);
        int code = applyHeader(wp, name, value, error);
        name.clear();
        return code;
    };
    for (size_t n = 1; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        // A leading blank marks a continuation, which is joined with one space and needs a header
        // before it. For an empty line line[0] is the terminating NUL, so the line falls through
        // to the colon check and is refused.
        if (line[0] == ' ' || line[0] == '\t') {
            if (name.empty()) {
                error = "Bad header";
                return 400;
            }
            value += " " + trim(line);
            continue;
        }
        if (int code = flush())
            return code;
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            error = "Bad header";
            return 400;
        }
        name = lower(trim(line.substr(0, colon)));
        value = trim(line.substr(colon + 1));
    }
    // The last header has no successor to trigger it, so it is applied here.
    if (int code = flush())
        return code;
    if (wp->expectContinue && !(wp->flags & WEBS_POST_REQUEST))
        wp->expectContinue = false;
    return 0;
}

// Adds to requestVars, keeping the order of first arrival: "a=1&b&a=2" gives a = "1 2" and b = "".
// Splitting comes before decoding, so an escaped & or = stays inside its name or value.
void websParseQuery(webs_t wp, const std::string& query)
{
    size_t start = 0;
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        if (amp == std::string::npos)
            amp = query.size();
        std::string part = query.substr(start, amp - start);
        start = amp + 1;
        size_t eq = part.find('=');
        std::string rawName = part.substr(0, eq);
        std::string rawValue = eq == std::string::npos ? "" : part.substr(eq + 1);
        std::string name, value;
        // A malformed escape does not fail the request; the raw text is used instead.
        if (!websUrlDecode(rawName, name, true))
            name = rawName;
        if (!websUrlDecode(rawValue, value, true))
            value = rawValue;
        // Both texts are cut at a decoded NUL, so C string code sees the same value as the record.
        name = lower(std::string(name.c_str()));
        value = std::string(value.c_str());
        // Covers an empty query and stray separators such as "&&". start has already moved on, so
        // skipping cannot loop forever.
        if (name.empty())
            continue;
        auto it = std::find_if(wp->requestVars.begin(), wp->requestVars.end(),
                               [&](const auto& v) { return v.first == name; });
        if (it == wp->requestVars.end()) {
            wp->requestVars.emplace_back(name, value);
        } else {
            // The limit of 255 characters applies only when values are joined; a variable given
            // once keeps its full length.
            it->second = (it->second + " " + value).substr(0, kMaxJoinedValue);
        }
    }
}

// Request headers were stored under HTTP_ names, so none of them can collide with the names set
// here. It runs after the body has been read, so QUERY_STRING includes a form post's body.
void websSetEnv(webs_t wp)
{
    auto& v = wp->cgiVars;
    std::string host = websServerHostText();
    v["QUERY_STRING"] = wp->query;
    v["GATEWAY_INTERFACE"] = "CGI/1.1";
    v["SERVER_HOST"] = host;
    v["SERVER_NAME"] = host;
    // Prefers the Host header the client sent over the server's own address text.
    v["SERVER_URL"] = wp->host.empty() ? host : wp->host;
    v["REMOTE_HOST"] = wp->peerText;
    v["REMOTE_ADDR"] = wp->peerText;
    v["PATH_INFO"] = wp->path;
    v["SERVER_PORT"] = std::to_string(websGetPort());
    v["SERVER_ADDR"] = websIpaddrText();
    v["SERVER_SOFTWARE"] = std::string(websServerName()) + "/0.0.1";
    v["SERVER_PROTOCOL"] = wp->protocol;
}

// ---- request accessors ----

const char* websGetUrl(webs_t wp) { return wp->url.c_str(); }
const char* websGetPath(webs_t wp) { return wp->path.c_str(); }
const char* websGetQuery(webs_t wp) { return wp->query.c_str(); }
const char* websGetMethod(webs_t wp) { return wp->method.c_str(); }
unsigned websGetFlags(webs_t wp) { return wp->flags; }
const char* websGetRequestIpaddr(webs_t wp) { return wp->peerText.c_str(); }
unsigned websGetRequestAddress(webs_t wp) { return wp->peer.sin_addr.s_addr; }
const char* websGetUserAgent(webs_t wp) { return wp->userAgent.c_str(); }
const char* websGetSessionCookie(webs_t wp) { return wp->sessionCookie.c_str(); }
const char* websGetCookie(webs_t wp) { return wp->cookie.c_str(); }
const char* websGetMultipartBoundary(webs_t wp) { return wp->boundary.c_str(); }
long websGetContentLength(webs_t wp) { return wp->contentLength; }
const char* websGetUserName(webs_t wp) { return wp->userName.c_str(); }
const char* websGetPassword(webs_t wp) { return wp->password.c_str(); }
const char* websGetCredentials(webs_t wp) { return wp->credentials.c_str(); }

// Returns the first header of that name, whereas the HTTP_ variable of a repeated header holds the
// last.
const char* websGetHeader(webs_t wp, const char* name)
{
    std::string key = lower(name);
    for (const auto& h : wp->headers) {
        if (h.first == key)
            return h.second.c_str();
    }
    return nullptr;
}

const char* websGetVar(webs_t wp, const char* name, const char* defaultValue)
{
    auto it = wp->cgiVars.find(name);
    return it == wp->cgiVars.end() ? defaultValue : it->second.c_str();
}

void websSetVar(webs_t wp, const char* name, const char* value) { wp->cgiVars[name] = value ? value : ""; }

// The name must be given in lower case, as the query's names are stored. The result points into
// the record: writing through it changes the variable, and setting or adding a variable may
// invalidate it.
char* websGetRequestVar(webs_t wp, const char* name, char* defaultValue)
{
    for (auto& v : wp->requestVars) {
        if (v.first == name)
            return v.second.data();
    }
    return defaultValue;
}

// Replaces the value or appends a new variable; null stores an empty text. The name is not
// lower-cased, so it is found again only in the same spelling.
void websSetRequestVar(webs_t wp, const char* name, const char* value)
{
    for (auto& v : wp->requestVars) {
        if (v.first == name) {
            v.second = value ? value : "";
            return;
        }
    }
    wp->requestVars.emplace_back(name, value ? value : "");
}

namespace {
// Delivers the variable at the cursor and moves on. snprintf cuts to the buffer size and always
// terminates the text. At the end, or with a size of zero or less, it returns null and leaves both
// buffers alone.
const char* deliverVar(webs_t wp, char* name, int nameSize, char* value, int valueSize)
{
    if (wp->varCursor >= wp->requestVars.size() || nameSize <= 0 || valueSize <= 0)
        return nullptr;
    const auto& v = wp->requestVars[wp->varCursor++];
    snprintf(name, static_cast<size_t>(nameSize), "%s", v.first.c_str());
    snprintf(value, static_cast<size_t>(valueSize), "%s", v.second.c_str());
    return name;
}
} // namespace

// Rewinds the request's only cursor, so a second walk started inside another one disturbs it.
const char* websGetFirstVar(webs_t wp, char* name, int nameSize, char* value, int valueSize)
{
    wp->varCursor = 0;
    return deliverVar(wp, name, nameSize, value, valueSize);
}

const char* websGetNextVar(webs_t wp, char* name, int nameSize, char* value, int valueSize)
{
    return deliverVar(wp, name, nameSize, value, valueSize);
}

// Only records the decision for later readers. Until it is called, level and mask are both 0.
void websSetAccess(webs_t wp, int level, unsigned privilegeMask)
{
    wp->accessLevel = level;
    wp->privilegeMask = privilegeMask;
}
int websGetAccessLevel(webs_t wp) { return wp->accessLevel; }
unsigned websGetPrivilege(webs_t wp) { return wp->privilegeMask; }
