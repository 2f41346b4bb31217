#pragma once
// For fuzz harnesses of clients: a connection on which the "server" has sent
// the input and closed its side, so a reader sees the bytes, then the end.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace testsupport {

// The most a harness may pass: it fits the socket buffer, written at once.
constexpr size_t kMaxFuzzConnectionInput = 65536;

// The reading end, or -1 (size above kMaxFuzzConnectionInput, or no socket).
inline int fuzzConnectionSending(const uint8_t* data, size_t size)
{
    if (size > kMaxFuzzConnectionInput)
        return -1;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    int sndbuf = int(kMaxFuzzConnectionInput * 2);
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    bool sent = size == 0 || write(pair[1], data, size) == ssize_t(size);
    close(pair[1]);
    if (!sent) {
        close(pair[0]);
        return -1;
    }
    return pair[0];
}

} // namespace testsupport
