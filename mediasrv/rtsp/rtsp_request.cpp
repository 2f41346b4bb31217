/*
 * Picks single values out of RTSP text given as pointer and length, without changing it.
 * headerBlockLength finds where a header block ends; the other parsers then work on that range.
 * Apart from the request line, they get their values through findHeader, which returns a pointer
 * into the caller's text and a length, so each parser copies or converts the value itself. The
 * parsers keep no state, and those with fixed output fields check or limit the length before
 * copying.
 */
#include "rtsp_request.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rtsp {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Copies [from, from + n) into a field; false when it does not fit.
bool copyField(char* field, const char* from, size_t n)
{
    // The field also needs its terminator, so 29 characters fit and 30 are refused rather than
    // cut.
    if (n >= kFieldSize)
        return false;
    std::memcpy(field, from, n);
    field[n] = '\0';
    return true;
}

// Start of the line that follows position at, or end.
const char* nextLine(const char* at, const char* end)
{
    while (at < end && *at != '\n')
        ++at;
    return at < end ? at + 1 : end;
}

// The value of the first header line (after the request line) whose name
// matches; the value starts after blanks and ends at CR or LF. nullptr when
// absent; *terminated tells whether a CR or LF ends it.
const char* findHeader(const char* text, const char* end, const char* name, bool anyCase, size_t* valueLength,
                       bool* terminated)
{
    // name includes the colon, so "Session:" cannot match a longer header name. The search does
    // not stop at an empty line: callers must end the range at the header block, or body lines are
    // searched as well.
    size_t nameLength = std::strlen(name);
    for (const char* line = nextLine(text, end); line < end; line = nextLine(line, end)) {
        // Later lines leave even fewer bytes, so the search can end here; the check also keeps the
        // comparison inside the range.
        if (size_t(end - line) < nameLength)
            break;
        bool match = anyCase ? strncasecmp(line, name, nameLength) == 0 : std::strncmp(line, name, nameLength) == 0;
        if (!match)
            continue;
        const char* v = line + nameLength;
        while (v < end && isBlank(*v))
            ++v;
        const char* e = v;
        while (e < end && *e != '\r' && *e != '\n')
            ++e;
        *valueLength = size_t(e - v);
        *terminated = e < end;
        return v;
    }
    return nullptr;
}

} // namespace

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool startsWithNoCase(const char* text, const char* prefix)
{
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

void toLowerText(char* text)
{
    // tolower is undefined for negative values other than EOF, which a signed char above 127 would
    // give without the cast.
    for (; *text; ++text)
        *text = char(std::tolower(static_cast<unsigned char>(*text)));
}

bool parseRequestString(const char* text, size_t length, RTSPRequest& out)
{
    out.cmdName[0] = out.urlPreSuffix[0] = out.urlSuffix[0] = out.cseq[0] = out.userAgent[0] = '\0';
    const char* end = text + length;

    // Command name: up to the first blank, within 29 characters.
    const char* p = text;
    // The scan stops after 30 characters, which copyField then refuses, so an overlong first word
    // is rejected without being read to its end.
    while (p < end && p - text < ptrdiff_t(kFieldSize) && !isBlank(*p) && *p != '\r' && *p != '\n')
        ++p;
    if (p == end || !isBlank(*p) || p == text || !copyField(out.cmdName, text, size_t(p - text)))
        return false;

    // A viewer's response starts with the version instead of a command. It has no URL, so both URL
    // parts stay empty and parsing goes on with the headers.
    if (std::strcmp(out.cmdName, "RTSP/1.0") != 0) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n')
            ++lineEnd;
        while (p < lineEnd && isBlank(*p))
            ++p;
        // The path ends at the blank before "RTSP/".
        const char* version = nullptr;
        // The six characters are the blank and "RTSP/"; the bound keeps the comparison within the
        // line.
        for (const char* q = p; q + 6 <= lineEnd; ++q) {
            if (isBlank(*q) && std::strncmp(q + 1, "RTSP/", 5) == 0) {
                version = q;
                break;
            }
        }
        if (!version)
            return false;
        const char* path = p;
        if (version - path >= 6 && strncasecmp(path, "rtsp:/", 6) == 0) {
            path += 6;
            if (path < version && *path == '/') {
                ++path;
                while (path < version && *path != '/' && !isBlank(*path))
                    ++path; // host and port
            }
        }
        const char* pathEnd = version;
        const char* lastSlash = nullptr;
        for (const char* q = path; q < pathEnd; ++q)
            if (*q == '/')
                lastSlash = q;
        // Without a slash the whole text is the last component, such as the "*" of "OPTIONS *
        // RTSP/1.0".
        if (!lastSlash) {
            if (!copyField(out.urlSuffix, path, size_t(pathEnd - path)))
                return false;
        } else {
            if (!copyField(out.urlSuffix, lastSlash + 1, size_t(pathEnd - lastSlash - 1)))
                return false;
            // Walks back to the slash before, so "a/b/c" gives "b". For "/b" the last slash is
            // also the start, and the prefix becomes empty.
            const char* pre = lastSlash;
            while (pre > path && pre[-1] != '/')
                --pre;
            if (!copyField(out.urlPreSuffix, pre, size_t(lastSlash - pre)))
                return false;
        }
    }

    size_t n = 0;
    bool terminated = false;
    const char* cseq = findHeader(text, end, "CSeq:", false, &n, &terminated);
    // CSeq is mandatory, and it must be followed by CR or LF: a value that runs to the end of the
    // text may be incomplete.
    if (!cseq || !terminated || !copyField(out.cseq, cseq, n))
        return false;

    const char* agent = findHeader(text, end, "User-Agent:", false, &n, &terminated);
    if (agent) {
        // An overlong User-Agent is cut, not refused, so it does not make the request fail.
        if (n >= sizeof out.userAgent)
            n = sizeof out.userAgent - 1;
        std::memcpy(out.userAgent, agent, n);
        out.userAgent[n] = '\0';
    }
    return true;
}

size_t headerBlockLength(const char* data, size_t length)
{
    // Accepts LF LF as well as LF CR LF. In "A\r\n\r\n" the first LF is at index 2, and the result
    // 5 counts the whole text.
    for (size_t i = 0; i + 1 < length; ++i) {
        if (data[i] != '\n')
            continue;
        if (data[i + 1] == '\n')
            return i + 2;
        if (data[i + 1] == '\r' && i + 2 < length && data[i + 2] == '\n')
            return i + 3;
    }
    return 0;
}

size_t contentLength(const char* block, size_t length)
{
    size_t n = 0;
    bool terminated = false;
    const char* v = findHeader(block, block + length, "Content-Length:", true, &n, &terminated);
    // Nine digits at most keep the value below 1,000,000,000, so the sum below cannot overflow
    // even a 32-bit size_t.
    if (!v || n == 0 || n > 9)
        return 0;
    size_t value = 0;
    for (size_t i = 0; i < n; ++i) {
        // One character that is not a digit, a trailing blank included, makes the whole value
        // count as 0.
        if (!std::isdigit(static_cast<unsigned char>(v[i])))
            return 0;
        value = value * 10 + size_t(v[i] - '0');
    }
    return value;
}

bool sessionHeaderAllows(const char* block, size_t length, unsigned number)
{
    size_t n = 0;
    bool terminated = false;
    const char* v = findHeader(block, block + length, "Session:", true, &n, &terminated);
    // A request without a Session header is not held against the session.
    if (!v)
        return true;
    size_t idLength = 0;
    while (idLength < n && v[idLength] != ';' && !isBlank(v[idLength]))
        ++idLength;
    char expected[16];
    int written = std::snprintf(expected, sizeof expected, "%u", number);
    // Lengths are compared as well as characters: for number 7, "7;timeout=60" passes, while "70"
    // and "07" do not.
    return size_t(written) == idLength && std::strncmp(v, expected, idLength) == 0;
}

TransportSpec parseTransportHeader(const char* request, size_t length)
{
    TransportSpec t;
    size_t n = 0;
    bool terminated = false;
    const char* v = findHeader(request, request + length, "Transport:", true, &n, &terminated);
    if (!v)
        return t;
    char header[kRequestBufferSize];
    if (n >= sizeof header)
        n = sizeof header - 1;
    // strtok_r writes terminators into the text it splits, so it works on a copy.
    std::memcpy(header, v, n);
    header[n] = '\0';

    char* save = nullptr;
    // Fields may come in any order, and unknown ones are ignored. Plain "RTP/AVP" matches no
    // branch and keeps the default kUdp.
    for (char* field = strtok_r(header, ";", &save); field; field = strtok_r(nullptr, ";", &save)) {
        while (isBlank(*field))
            ++field;
        unsigned a = 0, b = 0;
        if (std::strcmp(field, "RTP/AVP/TCP") == 0) {
            t.profile = TransportSpec::kTcp;
        } else if (std::strcmp(field, "RAW/RAW/UDP") == 0 || std::strcmp(field, "MP2T/H2221/UDP") == 0) {
            t.profile = TransportSpec::kRaw;
        } else if (startsWithNoCase(field, "destination=")) {
            // Media always go to the RTSP peer's address.
        } else if (std::sscanf(field, "ttl=%u", &a) == 1) {
            t.ttl = a;
        } else if (std::sscanf(field, "client_port=%u-%u", &a, &b) == 2 && a <= 0xFFFF && b <= 0xFFFF) {
            t.clientRtpPort = uint16_t(a);
            t.clientRtcpPort = uint16_t(b);
        } else if (std::sscanf(field, "client_port=%u", &a) == 1 && a < 0xFFFF) {
            // A single port implies the next one for RTCP: 5000 gives 5000 and 5001. 65535 is
            // excluded because the second port would wrap to 0.
            t.clientRtpPort = uint16_t(a);
            t.clientRtcpPort = uint16_t(a + 1);
        } else if (std::sscanf(field, "interleaved=%u-%u", &a, &b) == 2) {
            t.rtpChannel = a;
            t.rtcpChannel = b;
        } else if (std::sscanf(field, "interleaved=%u", &a) == 1) {
            // As with ports, a lone channel 2 gives the pair 2 and 3.
            t.rtpChannel = a;
            t.rtcpChannel = a + 1;
        }
    }
    return t;
}

// On false, out may already hold some of the parameters, so it is to be used after true alone.
bool parseDigestAuthorization(const char* request, size_t length, DigestParams& out)
{
    out.username[0] = out.realm[0] = out.nonce[0] = out.uri[0] = out.response[0] = '\0';
    size_t n = 0;
    bool terminated = false;
    const char* v = findHeader(request, request + length, "Authorization:", true, &n, &terminated);
    if (!v || n < 7 || strncasecmp(v, "Digest ", 7) != 0)
        return false;
    const char* p = v + 7;
    const char* end = v + n;
    // Presence is tracked apart from the text, so an empty quoted value still counts as given.
    bool have[5] = {};
    struct Slot {
        const char* name;
        char* field;
        size_t size;
    } slots[5] = {{"username", out.username, sizeof out.username},
                  {"realm", out.realm, sizeof out.realm},
                  {"nonce", out.nonce, sizeof out.nonce},
                  {"uri", out.uri, sizeof out.uri},
                  {"response", out.response, sizeof out.response}};
    while (p < end) {
        while (p < end && (isBlank(*p) || *p == ','))
            ++p;
        const char* name = p;
        while (p < end && *p != '=' && *p != ',' && !isBlank(*p))
            ++p;
        size_t nameLength = size_t(p - name);
        if (p >= end || *p != '=') {
            // p now stands on a comma or a blank, or at the end; the next round skips it, so the
            // loop moves on.
            continue; // a parameter without a value
        }
        ++p;
        const char* value = p;
        size_t valueLength = 0;
        if (p < end && *p == '"') {
            // Commas and blanks inside quotes belong to the value. The next quote ends it; a
            // backslash has no special meaning.
            value = ++p;
            while (p < end && *p != '"')
                ++p;
            if (p >= end)
                return false; // unterminated quote
            valueLength = size_t(p - value);
            ++p;
        } else {
            while (p < end && *p != ',' && !isBlank(*p))
                ++p;
            valueLength = size_t(p - value);
        }
        for (int i = 0; i < 5; ++i) {
            // The length test demands the full name, not just a common beginning. When a parameter
            // is repeated, the last value stays.
            if (std::strlen(slots[i].name) == nameLength && strncasecmp(name, slots[i].name, nameLength) == 0) {
                // A cut value could not be compared correctly, so one that is too long fails the
                // whole header.
                if (valueLength >= slots[i].size)
                    return false;
                std::memcpy(slots[i].field, value, valueLength);
                slots[i].field[valueLength] = '\0';
                have[i] = true;
            }
        }
    }
    for (bool h : have)
        if (!h)
            return false;
    return true;
}

} // namespace rtsp
