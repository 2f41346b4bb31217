#pragma once
// Parsing of one RTSP request (or a viewer's response) held as text: the
// request line, CSeq and User-Agent; the Transport header of SETUP and the
// Digest Authorization header.

#include <cstddef>
#include <cstdint>

namespace rtsp {

constexpr size_t kRequestBufferSize = 1024;
constexpr size_t kFieldSize = 30; // command, URL parts, CSeq: at most 29 characters

struct RTSPRequest {
    char cmdName[kFieldSize];
    char urlPreSuffix[kFieldSize]; // path component before the last one ("" when none)
    char urlSuffix[kFieldSize];    // last path component
    char cseq[kFieldSize];
    char userAgent[kRequestBufferSize]; // value of User-Agent, "" when absent
};

// Parses text[0, length). False when the request cannot be parsed (400).
bool parseRequestString(const char* text, size_t length, RTSPRequest& out);

// Length of the header block at the start of data (through the empty line),
// or 0 when the block is not complete yet.
size_t headerBlockLength(const char* data, size_t length);
// The Content-Length of a header block; 0 when absent or malformed.
size_t contentLength(const char* block, size_t length);
// False when the block has a Session header (any letter case) whose session
// id, the text before any ';', is not the decimal number.
bool sessionHeaderAllows(const char* block, size_t length, unsigned number);

// Lower-cases a text in place.
void toLowerText(char* text);

// The Transport header of a SETUP.
struct TransportSpec {
    enum Profile { kUdp, kTcp, kRaw };
    Profile profile = kUdp;
    unsigned ttl = 255; // reported in a multicast reply
    uint16_t clientRtpPort = 0;
    uint16_t clientRtcpPort = 0;
    unsigned rtpChannel = 255; // 255: not given
    unsigned rtcpChannel = 255;
};
// Reads the first "Transport:" header (any letter case); defaults when absent.
TransportSpec parseTransportHeader(const char* request, size_t length);

// The parameters of "Authorization: Digest ..." that a check needs.
struct DigestParams {
    char username[128];
    char realm[128];
    char nonce[128];
    char uri[256];
    char response[64];
};
// False when the header is absent or one of the five parameters is missing.
bool parseDigestAuthorization(const char* request, size_t length, DigestParams& out);

// Starts-with and contains over plain C strings.
bool startsWith(const char* text, const char* prefix);
bool startsWithNoCase(const char* text, const char* prefix);

} // namespace rtsp
