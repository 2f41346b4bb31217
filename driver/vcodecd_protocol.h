#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <sys/types.h>

// vcodecd's socket: every call of the device is one request and one reply on
// a Unix stream connection, in host byte order (both ends share a machine).
// Request numbers and records pass through unchanged; a connection carries
// one call at a time, so a client opens one per concurrent caller.
namespace vcodecd {

enum Op : uint32_t { kIoctl = 1, kRead = 2, kWrite = 3 };

struct Request {
    uint32_t op;
    uint32_t code;    // ioctl request code
    uint64_t value;   // ioctl argument passed by value; read: the caller's count
    uint32_t length;  // bytes that follow: ioctl input record, write data
    uint32_t reserved;
};
static_assert(sizeof(Request) == 24, "request header");

struct Reply {
    int32_t result;   // the driver's result
    uint32_t length;  // bytes that follow: ioctl output record, frame read
};
static_assert(sizeof(Reply) == 8, "reply header");

// The largest payload either way; the driver's biggest buffer is smaller.
constexpr uint32_t kMaxPayload = 1u << 20;

// Sends all of data, retrying after signals; false once the peer is gone.
inline bool sendAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Receives exactly size bytes, retrying after signals; false at end of stream.
inline bool receiveAll(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace vcodecd
