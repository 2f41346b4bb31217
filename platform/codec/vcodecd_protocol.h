#pragma once
#include <cstddef>
#include <cstdint>

#include "transfer_all.h"

// vcodecd's socket: every call of the device is one request and one reply on
// a Unix stream connection, in host byte order (both ends share a machine).
// Request numbers and records pass through unchanged; a connection carries
// one call at a time, so a client opens one per concurrent caller.
namespace vcodecd {

enum Op : uint32_t { kIoctl = 1, kRead = 2, kWrite = 3 };

struct Request {
    uint32_t op;
    uint32_t code;   // ioctl request code
    uint64_t value;  // ioctl argument passed by value; read: the caller's count
    uint32_t length; // bytes that follow: ioctl input record, write data
    uint32_t reserved;
};
static_assert(sizeof(Request) == 24, "request header");

struct Reply {
    int32_t result;  // the driver's result
    uint32_t length; // bytes that follow: ioctl output record, frame read
};
static_assert(sizeof(Reply) == 8, "reply header");

// The largest payload either way; the driver's biggest buffer is smaller.
constexpr uint32_t kMaxPayload = 1u << 20;

} // namespace vcodecd
