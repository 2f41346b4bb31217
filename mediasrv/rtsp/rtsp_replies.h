#pragma once
// The fixed reply texts of the RTSP sessions. Each composer writes into out
// (terminated, cut at size - 1) and returns the length written.

#include <cstddef>
#include <cstdint>

namespace rtsp {

constexpr size_t kReplyBufferSize = 2048; // holds a DESCRIBE header and a whole SDP
constexpr char kPublicMethods[] = "OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE";

// "Date: %a, %b %d %Y %H:%M:%S GMT\r\n" for the time t (UTC).
void dateHeader(char* out, size_t size, long t);
void dateHeader(char* out, size_t size); // now

size_t replyOptions(char* out, size_t size, const char* cseq, const char* date);
// Content-Length is the length of the SDP as sent.
size_t replyDescribe(char* out, size_t size, const char* cseq, const char* date, const char* url, const char* sdp);
size_t replyNotFound(char* out, size_t size, const char* cseq, const char* date);
size_t replySessionNotFound(char* out, size_t size, const char* cseq, const char* date);
size_t replyUnavailable(char* out, size_t size, const char* cseq, const char* date);
size_t replyNotAllowed(char* out, size_t size, const char* cseq, const char* date);
size_t replyBadRequest(char* out, size_t size, const char* date);
// stale: the request's response was right for an older nonce.
size_t replyUnauthorized(char* out, size_t size, const char* cseq, const char* date, const char* realm,
                         const char* nonce, bool stale = false);
size_t replyUnsupportedTransport(char* out, size_t size, const char* cseq, const char* date);
size_t replySetupUdp(char* out, size_t size, const char* cseq, const char* date, unsigned clientRtp,
                     unsigned clientRtcp, unsigned serverRtp, unsigned serverRtcp, unsigned session);
// timeoutSeconds: the session time-out announced (60 by default).
size_t replySetupTcp(char* out, size_t size, const char* cseq, const char* date, unsigned rtpChannel,
                     unsigned rtcpChannel, unsigned session, unsigned timeoutSeconds);
size_t replySetupMulticast(char* out, size_t size, const char* cseq, const char* date, const char* group,
                           unsigned rtpPort, unsigned rtcpPort, unsigned ttl, unsigned session);
// rtpInfo: the whole "RTP-Info: ...\r\n" line, or "".
size_t replyPlay(char* out, size_t size, const char* cseq, const char* date, unsigned session, const char* rtpInfo);
size_t replySessionOk(char* out, size_t size, const char* cseq, const char* date,
                      unsigned session); // PAUSE, GET_PARAMETER
size_t replyTeardown(char* out, size_t size, const char* cseq, const char* date);
// The keep-alive request the server sends a silent stream viewer.
size_t pingRequest(char* out, size_t size, unsigned cseq);

// "rtsp://%s/%s", or "rtsp://%s:%hu/%s" when the port is not 554.
size_t streamUrl(char* out, size_t size, const char* address, uint16_t port, const char* streamName);

} // namespace rtsp
