/*
 * Formats RTSP replies, the keep-alive request and stream URLs as text in buffers the caller owns;
 * no state is kept between calls. The status lines and headers go through compose, which bounds
 * the write and turns the result into a usable length. A caller first builds the Date line with
 * dateHeader and passes it as date: the formats insert it as a whole line with its own line break,
 * so an empty string leaves the line out. replyDescribe differs from the rest in joining a header
 * and a body.
 */
#include "rtsp_replies.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace rtsp {

namespace {

size_t compose(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// vsnprintf returns the length the full text would have had, not the length stored, so the result
// is clamped here. Callers can take it as the number of bytes in out, terminator not counted.
size_t compose(char* out, size_t size, const char* format, ...)
{
    // With size 0 not even a terminator may be written, and size - 1 below would wrap around.
    if (size == 0)
        return 0;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    if (n < 0) {
        // After a formatting error the buffer is made an empty text, to agree with the returned 0.
        out[0] = '\0';
        return 0;
    }
    // With size 10, a text of 9 characters returns 9; one of 25 is cut to 9 characters and also
    // returns 9, so the result alone does not reveal a cut.
    return size_t(n) < size ? size_t(n) : size - 1;
}

} // namespace

void dateHeader(char* out, size_t size, long t)
{
    time_t when = time_t(t);
    struct tm utc;
    gmtime_r(&when, &utc);
    // strftime returns 0 when the line does not fit and then leaves the buffer contents
    // unspecified. The empty text stored instead makes a reply go out without a Date line.
    if (size == 0 || std::strftime(out, size, "Date: %a, %b %d %Y %H:%M:%S GMT\r\n", &utc) == 0) {
        if (size)
            out[0] = '\0';
    }
}

void dateHeader(char* out, size_t size) { dateHeader(out, size, long(std::time(nullptr))); }

size_t replyOptions(char* out, size_t size, const char* cseq, const char* date)
{
    return compose(out, size, "RTSP/1.0 200 OK\r\nCSeq: %s\r\n%sPublic: %s\r\n\r\n", cseq, date, kPublicMethods);
}

size_t replyDescribe(char* out, size_t size, const char* cseq, const char* date, const char* url, const char* sdp)
{
    // The body must fit whole, or Content-Length would promise bytes never sent.
    char head[512];
    size_t sdpLength = std::strlen(sdp);
    size_t headLength = compose(head, sizeof head,
                                "RTSP/1.0 200 OK\r\nCSeq: %s\r\n%sContent-Base: %s/\r\nContent-Type: "
                                "application/sdp\r\nContent-Length: %zu\r\n\r\n",
                                cseq, date, url, sdpLength);
    // Equality is refused too, because the terminator needs one byte. With size 2048 and a
    // 200-byte header, an SDP of 1847 bytes fits and one of 1848 gets the 500 reply.
    if (headLength + sdpLength >= size)
        return compose(out, size, "RTSP/1.0 500 Internal Server Error\r\nCSeq: %s\r\n%s\r\n", cseq, date);
    std::memcpy(out, head, headLength);
    // The extra byte copies the SDP's own terminator; it is not part of the returned length.
    std::memcpy(out + headLength, sdp, sdpLength + 1);
    return headLength + sdpLength;
}

size_t replyNotFound(char* out, size_t size, const char* cseq, const char* date)
{
    return compose(out, size, "RTSP/1.0 404 Stream Not Found\r\nCseq: %s\r\n%s\r\n", cseq, date);
}

size_t replySessionNotFound(char* out, size_t size, const char* cseq, const char* date)
{
    return compose(out, size, "RTSP/1.0 454 Session Not Found\r\nCseq: %s\r\n%s\r\n", cseq, date);
}

size_t replyUnavailable(char* out, size_t size, const char* cseq, const char* date)
{
    return compose(out, size, "RTSP/1.0 503 Service Unavailable\r\nCseq: %s\r\n%s\r\n", cseq, date);
}

size_t replyNotAllowed(char* out, size_t size, const char* cseq, const char* date)
{
    return compose(out, size, "RTSP/1.0 405 Method Not Allowed\r\nCseq: %s\r\n%sAllow: %s \r\n\r\n", cseq, date,
                   kPublicMethods);
}

size_t replyBadRequest(char* out, size_t size, const char* date)
{
    // No CSeq line is written, and the function takes no cseq to echo.
    return compose(out, size, "RTSP/1.0 400 Bad Request\r\n%sAllow: %s\r\n\r\n", date, kPublicMethods);
}

size_t replyUnauthorized(char* out, size_t size, const char* cseq, const char* date, const char* realm,
                         const char* nonce, bool stale)
{
    return compose(out, size,
                   "RTSP/1.0 401 Unauthorized\r\nCSeq: %s\r\n%sWWW-Authenticate: Digest realm=\"%s\", "
                   "nonce=\"%s\"%s\r\n\r\n",
                   cseq, date, realm, nonce, stale ? ", stale=\"TRUE\"" : "");
}

size_t replyUnsupportedTransport(char* out, size_t size, const char* cseq, const char* date)
{
    return compose(out, size, "RTSP/1.0 461 Unsupported Transport\r\nCSeq: %s\r\n%s\r\n", cseq, date);
}

size_t replySetupUdp(char* out, size_t size, const char* cseq, const char* date, unsigned clientRtp,
                     unsigned clientRtcp, unsigned serverRtp, unsigned serverRtcp, unsigned session)
{
    return compose(out, size,
                   "RTSP/1.0 200 OK\r\nCSeq: %s\r\n%sTransport: "
                   "RTP/AVP;unicast;client_port=%u-%u;server_port=%u-%u\r\nSession: %u\r\n\r\n",
                   cseq, date, clientRtp, clientRtcp, serverRtp, serverRtcp, session);
}

size_t replySetupTcp(char* out, size_t size, const char* cseq, const char* date, unsigned rtpChannel,
                     unsigned rtcpChannel, unsigned session, unsigned timeoutSeconds)
{
    return compose(out, size,
                   "RTSP/1.0 200 OK\r\nCSeq: %s\r\n%sTransport: RTP/AVP/TCP;unicast;interleaved=%u-%u\r\nSession: "
                   "%u;timeout=%u\r\n\r\n",
                   cseq, date, rtpChannel, rtcpChannel, session, timeoutSeconds);
}

size_t replySetupMulticast(char* out, size_t size, const char* cseq, const char* date, const char* group,
                           unsigned rtpPort, unsigned rtcpPort, unsigned ttl, unsigned session)
{
    return compose(out, size,
                   "RTSP/1.0 200 OK\r\nCSeq: %s\r\n%sTransport: "
                   "RTP/AVP;multicast;destination=%s;port=%u-%u;ttl=%u\r\nSession: %u\r\n\r\n",
                   cseq, date, group, rtpPort, rtcpPort, ttl, session);
}

size_t replyPlay(char* out, size_t size, const char* cseq, const char* date, unsigned session, const char* rtpInfo)
{
    // rtpInfo brings its own line break, so the last CRLF of the format is the empty line that
    // ends the header, with or without it.
    return compose(out, size, "RTSP/1.0 200 OK\r\nCSeq: %s\r\n%sRange: npt=0.000-\r\nSession: %u\r\n%s\r\n", cseq, date,
                   session, rtpInfo);
}

size_t replySessionOk(char* out, size_t size, const char* cseq, const char* date, unsigned session)
{
    return compose(out, size, "RTSP/1.0 200 OK\r\nCSeq: %s\r\n%sSession: %u\r\n\r\n", cseq, date, session);
}

size_t replyTeardown(char* out, size_t size, const char* cseq, const char* date)
{
    return compose(out, size, "RTSP/1.0 200 OK\r\nCSeq: %s\r\n%s\r\n", cseq, date);
}

size_t pingRequest(char* out, size_t size, unsigned cseq)
{
    return compose(out, size, "SET_PARAMETER * RTSP/1.0\r\nCSeq: %u\r\nPing: Pong\r\n\r\n", cseq);
}

size_t streamUrl(char* out, size_t size, const char* address, uint16_t port, const char* streamName)
{
    // 554 is the default port of the rtsp scheme, so a URL without a port still leads there.
    if (port == 554)
        return compose(out, size, "rtsp://%s/%s", address, streamName);
    return compose(out, size, "rtsp://%s:%hu/%s", address, port, streamName);
}

} // namespace rtsp
