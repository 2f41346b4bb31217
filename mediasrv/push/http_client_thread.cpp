/*
 * Streams frames over one assigned socket at a time, from a thread that outlives the connections
 * it serves. The assigning thread sets the socket, sends the response head and gives the start
 * signal; from then on the loop sends at most one part per round and signals itself. Stopping a
 * stream shuts the socket down and leaves the closing to the writer.
 */
#include "http_client_thread.h"

#include "net_wait.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

HTTPClientThread::HTTPClientThread(const char* contentType, const char* errorText, const PushTimeouts& timeouts)
    : timeouts_(timeouts),
      contentType_(contentType),
      errorText_(errorText)
{
}

HTTPClientThread::~HTTPClientThread()
{
    Stop();
    if (sock_ >= 0)
        close(sock_);
}

void HTTPClientThread::AssignSocket(int sock)
{
    std::lock_guard<std::mutex> hold(sockLock_);
    sock_ = sock;
    stop_ = false;
    firstFrame_ = true;
    active_ = true;
}

void HTTPClientThread::StopStreaming()
{
    std::lock_guard<std::mutex> hold(sockLock_);
    stop_ = true;
    // A writer waiting for room wakes at once.
    if (sock_ >= 0)
        shutdown(sock_, SHUT_RDWR);
}

bool HTTPClientThread::SendHeader(const char* sessionCookie)
{
    std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=") +
        kBoundary + "\r\nx-sessioncookie: " + sessionCookie + "\r\n\r\n";
    return rtsp::sendAll(sock_, reinterpret_cast<const uint8_t*>(head.data()), head.size(), timeouts_.headLimitMs,
                         [] { return false; }) == 1;
}

int HTTPClientThread::SendData(const uint8_t* data, size_t length)
{
    int stalls = 0;
    // Counts the waits within one chunk: with the defaults the 60th in a row gives up, after about
    // 60 seconds, while a chunk sent whole starts the count again. A 6000-byte body goes out as
    // four chunks of 1400 bytes and one of 400.
    auto keepWaiting = [&] { return ++stalls < timeouts_.stallSlices && !stopping(); };
    for (size_t sent = 0; sent < length;) {
        size_t chunk = std::min(kSendChunk, length - sent);
        if (rtsp::sendAll(sock_, data + sent, chunk, timeouts_.waitSliceMs, keepWaiting) != 1)
            return -1;
        sent += chunk;
        stalls = 0;
    }
    return 1;
}

int HTTPClientThread::SendPartHeader(size_t length)
{
    char head[160];
    int n = std::snprintf(head, sizeof head, "--%s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n\r\n", kBoundary,
                          contentType_, length);
    return SendData(reinterpret_cast<const uint8_t*>(head), size_t(n));
}

void HTTPClientThread::goIdle()
{
    std::lock_guard<std::mutex> hold(sockLock_);
    if (sock_ >= 0)
        close(sock_);
    // Keeps a later StopStreaming from shutting down a descriptor number the system has since
    // reused.
    sock_ = -1;
    firstFrame_ = true;
    active_ = false;
}

int HTTPClientThread::Execute(void*)
{
    static const uint8_t kPartEnd[] = {'\r', '\n'};
    for (;;) {
        start_.take();
        if (StopRequested())
            return 0;
        if (stop_) {
            goIdle();
            continue;
        }
        const uint8_t* body = nullptr;
        size_t length = 0;
        Fetch got = nextFrame(firstFrame_, &body, &length);
        if (got == Fetch::Stopped) {
            if (StopRequested())
                return 0;
            goIdle();
            continue;
        }
        if (got == Fetch::Frame) {
            firstFrame_ = false;
            if (SendPartHeader(length) < 0 || SendData(body, length) < 0 || SendData(kPartEnd, sizeof kPartEnd) < 0) {
                // A requested stop makes the send fail too, so only other failures are printed.
                if (!stopping())
                    std::printf("%s\n", errorText_);
                goIdle();
                continue;
            }
        }
        // Lets the next take pass at once; the paths through goIdle skip this and so wait for a
        // new start.
        start_.give();
    }
}
