#pragma once
// The kit's request record and process-wide server state (kit sources only).
#include "webs.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

enum class WebsState {
    ReadingHead, // collecting the request line and header block
    ReadingBody, // the kit reads a form post's body
    Handling,    // handlers ran or run; the request waits for websDone
    Finished,    // websDone called; freed at the end of the loop pass
};

struct WebsDigest {
    std::string username, realm, nonce, uri, response, opaque, nc, cnonce, qop, algorithm;
};

struct websRec {
    int fd = -1;
    sockaddr_in peer{};
    std::string peerText;
    WebsState state = WebsState::ReadingHead;
    int64_t deadlineMs = 0; // 0: no time limit
    int64_t acceptedMs = 0;
    std::string in;        // bytes read and not yet consumed
    size_t headLength = 0; // bytes of request line + header block in `in`

    std::string method, url, path, query, protocol;
    unsigned flags = 0;
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased
    std::string userAgent, host, cookie, sessionCookie, boundary, contentType;
    long contentLength = 0;
    bool contentLengthGiven = false; // a Content-Length header was present (even 0)
    bool expectContinue = false;
    bool continueSent = false;

    std::string authScheme, credentials, userName, password;
    WebsDigest digest;
    bool staleNonce = false;

    std::map<std::string, std::string> cgiVars;
    std::vector<std::pair<std::string, std::string>> requestVars;
    size_t varCursor = 0;

    int accessLevel = 0;
    unsigned privilegeMask = 0;

    size_t bytesWritten = 0;
    bool writeFailed = false;
};

int64_t websNowMs();

// Intake (webs_request.cpp): parses the head in wp->in[0, headLength).
// Returns 0, or the status code to refuse the request with.
int websParseHead(webs_t wp, std::string& error);
// Splits a query into request variables (decoded, names lower-cased, repeats joined).
void websParseQuery(webs_t wp, const std::string& query);
// Sets the CGI-style variables the handlers see.
void websSetEnv(webs_t wp);
// Percent-decodes and normalises a URL path: no NUL, no "..", no empty or "."
// segments, lower case. False when the path must be refused.
bool websNormalisePath(const std::string& rawPath, std::string& out);
bool websUrlDecode(const std::string& in, std::string& out, bool plusIsSpace);

// Handlers (webs_handlers.cpp): parses the query (body included) and runs the chain.
void websHandleRequest(webs_t wp);
void websClearRegistrations();

// Output (webs_response.cpp).
int websWriteRaw(webs_t wp, const char* data, size_t n);
void websSendContinue(webs_t wp);
const char* websServerName();

// Loop (webs_socket.cpp).
void websFinish(webs_t wp, bool keepSocket);
std::string websServerHostText();
const char* websIpaddrText();
