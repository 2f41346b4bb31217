#pragma once
// The client side of the Firmware upgrade page's upload: a connection that
// posts the package as multipart/form-data to the web server on the loopback,
// the body whole or in pieces, and a client that trickles it.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace testsupport {

constexpr char kFirmwareBoundary[] = "----fwtest";
const std::string kFirmwarePartHead = std::string("--") + kFirmwareBoundary +
    "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fw.bin\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\n";
const std::string kFirmwarePartTail = std::string("\r\n--") + kFirmwareBoundary + "--\r\n";

// A connection posting an upload; the body may follow in pieces.
class FirmwareUpload {
public:
    explicit FirmwareUpload(size_t declaredLength, int port = 8080)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        send("POST /kivo-cgi/uploadfirmwarefile.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
             "Content-Type: multipart/form-data; boundary=" +
             std::string(kFirmwareBoundary) + "\r\nContent-Length: " + std::to_string(declaredLength) + "\r\n\r\n");
    }
    ~FirmwareUpload() { close(fd_); }
    FirmwareUpload(const FirmwareUpload&) = delete;
    FirmwareUpload& operator=(const FirmwareUpload&) = delete;
    bool connected() const { return connected_; }
    void send(const std::string& bytes)
    {
        for (size_t sent = 0; sent < bytes.size();) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += size_t(n);
        }
    }
    void endBody() { shutdown(fd_, SHUT_WR); }
    // The reply up to the server's close, waiting at most timeout.
    std::string reply(std::chrono::seconds timeout)
    {
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buf[4096];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            out.append(buf, size_t(n));
        }
        return out;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Posts the package wrapped as the form's file part, declaring 1000 bytes more
// than the part holds: its first 1000 bytes at once, then one byte a second,
// never silent long enough to be dropped for silence, until the reply tells of
// the restart or at most maxBytes more were sent. The reply so far.
inline std::string trickleFirmware(const std::string& package, size_t maxBytes, int port = 8080)
{
    const std::string body = kFirmwarePartHead + package + kFirmwarePartTail;
    FirmwareUpload upload(body.size() + 1000, port);
    if (!upload.connected())
        return "";
    upload.send(body.substr(0, 1000));
    std::string reply;
    for (size_t at = 1000; at < 1000 + maxBytes && at < body.size() && reply.find("ReBoot") == std::string::npos;
         ++at) {
        upload.send(body.substr(at, 1));
        reply += upload.reply(std::chrono::seconds(1));
    }
    return reply;
}

} // namespace testsupport
