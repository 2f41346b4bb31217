#pragma once
// Client side of the web server tests: curl for ordinary requests, a raw socket
// where a request must be sent byte by byte or from a chosen address.
#include "child_process.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace webtest {

// The standard output of a curl command line (the test's own, quoting included).
inline std::string runCommand(const std::string& command)
{
    return testsupport::runChild({"/bin/sh", "-c", command}, std::chrono::seconds(30)).out;
}

inline std::string url(int port, const std::string& path)
{
    return "'http://127.0.0.1:" + std::to_string(port) + path + "'";
}

// curl's status code for the path (sent as written).
inline std::string statusOf(int port, const std::string& path, const std::string& options = "")
{
    return runCommand("curl -s --path-as-is -o /dev/null -w '%{http_code}' --max-time 10 " + options + " " +
                      url(port, path));
}

// The whole reply, head included.
inline std::string fetch(int port, const std::string& path, const std::string& options = "")
{
    return runCommand("curl -s -i --path-as-is --max-time 10 " + options + " " + url(port, path));
}

inline std::string bodyOf(const std::string& reply)
{
    size_t p = reply.find("\r\n\r\n");
    return p == std::string::npos ? "" : reply.substr(p + 4);
}

inline std::string rawExchange(int port, const std::string& request, const char* fromAddress = "127.0.0.1")
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, fromAddress, &local.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    std::string out;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        for (int i = 0; i < 100; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return out;
}

inline bool listening(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    return ok;
}

inline bool waitListening(int port)
{
    for (int i = 0; i < 100 && !listening(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return listening(port);
}

} // namespace webtest
