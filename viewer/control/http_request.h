#pragma once
// One HTTP/1.0 request to the device's web interface through WinINet, its
// reply read whole up to a limit.
#include <cstddef>
#include <string>

struct HttpRequest {
    std::string verb; // "GET" or "POST"
    std::string host;
    unsigned short port = 80;
    std::string userName, password;
    std::string object; // path and query
    std::string body;   // POST only, as a form
};

struct HttpReply {
    bool sent = false;      // a reply came (any status)
    unsigned status = 0;    // its status code
    bool truncated = false; // the body was longer than the limit
    std::string body;
};

// Connects, sends and reads at most maxBody bytes of the reply; every step
// is bounded by timeoutMs.
HttpReply SendHttpRequest(const HttpRequest& request, size_t maxBody, unsigned timeoutMs);
