// What a mail or FTP server sends on the control connection, read by the SMTP
// and FTP clients' reply readers until the connection ends.
#include "ftp.h"
#include "smtp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace {

constexpr size_t kMaxInput = 65536;  // fits the socket buffer: written at once
constexpr int kMaxReplies = 1000;

// A connection whose server sent data and closed its side; -1 on failure.
int connectionSending(const uint8_t* data, size_t size) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
    int sndbuf = int(kMaxInput * 2);
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    bool sent = size == 0 || write(pair[1], data, size) == ssize_t(size);
    close(pair[1]);
    if (!sent) {
        close(pair[0]);
        return -1;
    }
    return pair[0];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    {
        smtp mail;
        mail.sock = connectionSending(data, size);
        if (mail.sock < 0) return 0;
        mail.connected = 1;
        for (int n = 0; n < kMaxReplies && mail.GetReply() >= 0; ++n) {
        }
    }
    {
        ftp transfer;
        transfer.controlSock = connectionSending(data, size);
        if (transfer.controlSock < 0) return 0;
        transfer.connected = 1;
        for (int n = 0; n < kMaxReplies && transfer.GetReply() >= 0; ++n) {
        }
    }
    return 0;
}
