/*
 * Runs one request through WinINet's session, connection and request handles, each opened from the
 * one before. InternetHandle closes them in reverse order on every return. A failure up to the
 * send gives back the default reply, with sent false. After that the body is read in chunks until
 * its end, the limit or an error.
 */
#include "http_request.h"

#include <windows.h>
#include <wininet.h>

namespace {

class InternetHandle {
public:
    explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
    ~InternetHandle()
    {
        if (handle_)
            InternetCloseHandle(handle_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    operator HINTERNET() const { return handle_; }

private:
    HINTERNET handle_;
};

void SetTimeouts(HINTERNET handle, DWORD ms)
{
    // The three waits count separately, so a whole request can take longer than ms.
    for (DWORD option :
         {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
        InternetSetOptionA(handle, option, &ms, sizeof ms);
}

} // namespace

HttpReply SendHttpRequest(const HttpRequest& request, size_t maxBody, unsigned timeoutMs)
{
    HttpReply reply;
    InternetHandle session(InternetOpenA("RTSP URL", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session)
        return reply;
    SetTimeouts(session, timeoutMs);
    InternetHandle connection(InternetConnectA(session, request.host.c_str(), request.port, request.userName.c_str(),
                                               request.password.c_str(), INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection)
        return reply;
    // With automatic redirects off, a redirect comes back as its own status instead of being
    // followed.
    const DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_UI |
        INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTO_REDIRECT;
    InternetHandle handle(HttpOpenRequestA(connection, request.verb.c_str(), request.object.c_str(), "HTTP/1.0",
                                           nullptr, nullptr, flags, 0));
    if (!handle)
        return reply;
    SetTimeouts(handle, timeoutMs);
    static const char kFormHeader[] = "Content-Type: application/x-www-form-urlencoded\r\n";
    BOOL ok = request.verb == "POST"
        ? HttpSendRequestA(handle, kFormHeader, static_cast<DWORD>(sizeof kFormHeader - 1),
                           const_cast<char*>(request.body.data()), static_cast<DWORD>(request.body.size()))
        : HttpSendRequestA(handle, nullptr, 0, nullptr, 0);
    if (!ok)
        return reply;
    DWORD status = 0, size = sizeof status;
    if (HttpQueryInfoA(handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
        reply.status = status;
    reply.sent = true;
    // Read to the end: a reply arrives in as many pieces as the network makes.
    char chunk[4096];
    for (;;) {
        DWORD read = 0;
        if (!InternetReadFile(handle, chunk, sizeof chunk, &read)) {
            // A read that breaks off drops the part already received, so that it cannot pass for a
            // whole body; status keeps its value.
            reply.sent = false;
            reply.body.clear();
            break;
        }
        if (read == 0)
            break;
        // The body never exceeds maxBody, so this cannot go below zero. With a limit of 10000 the
        // third full chunk finds room for 1808 bytes: they are kept and the reply is marked
        // truncated.
        size_t room = maxBody - reply.body.size();
        if (read > room) {
            reply.body.append(chunk, room);
            reply.truncated = true;
            break;
        }
        reply.body.append(chunk, read);
    }
    return reply;
}
