#include "vcodecd_server.h"

#include <algorithm>
#include <cstdint>
#include <poll.h>
#include <vector>

#include "vcodec_abi.h"
#include "vcodecd_protocol.h"

namespace vcodecd {

namespace {

// A read never needs more room than the largest stored frame.
constexpr size_t kReadCap = 0x20000;

bool sendReply(int fd, long result, const void* payload, size_t size)
{
    Reply reply{int32_t(result), uint32_t(size)};
    return sendAll(fd, &reply, sizeof reply) && (size == 0 || sendAll(fd, payload, size));
}

// True once the client has hung up: a blocked call then gives up.
bool clientGone(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// True once the client has closed the connection: no one is left to read a reply.
bool replyUnread(int fd)
{
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

bool ioctl(UserSpaceDriver& driver, int fd, const Request& r, std::vector<uint8_t>& buffer)
{
    unsigned in = 0, out = 0;
    vc_request_arg_sizes(r.code, &in, &out);
    if (r.length != in)
        return false;
    if (in == 0 && out == 0)
        return sendReply(fd, driver.ioctl(r.code, static_cast<unsigned long>(r.value)), nullptr, 0);
    buffer.assign(std::max(in, out), 0);
    if (in && !receiveAll(fd, buffer.data(), in))
        return false;
    long result = driver.ioctl(r.code, reinterpret_cast<unsigned long>(buffer.data()));
    return sendReply(fd, result, buffer.data(), result == 0 ? out : 0);
}

bool read(UserSpaceDriver& driver, int fd, const Request& r, std::vector<uint8_t>& buffer)
{
    size_t count = size_t(std::min<uint64_t>(r.value, kReadCap));
    buffer.resize(count);
    size_t copied = 0;
    long result = driver.read(buffer.data(), count, &copied);
    return sendReply(fd, result, buffer.data(), copied);
}

} // namespace

void serveConnection(UserSpaceDriver& driver, int fd)
{
    UserSpaceDriver::CancelScope cancel([fd] { return clientGone(fd); });
    std::vector<uint8_t> buffer;
    for (;;) {
        Request r{};
        if (!receiveAll(fd, &r, sizeof r) || r.length > kMaxPayload)
            return;
        // A call sent just before the client hung up is not run: a frame it
        // took would be lost to the other clients.
        if (replyUnread(fd))
            return;
        bool ok = false;
        switch (r.op) {
        case kIoctl:
            ok = ioctl(driver, fd, r, buffer);
            break;
        case kRead:
            ok = r.length == 0 && read(driver, fd, r, buffer);
            break;
        case kWrite:
            buffer.resize(r.length);
            ok = receiveAll(fd, buffer.data(), r.length) &&
                sendReply(fd, driver.write(buffer.data(), r.length), nullptr, 0);
            break;
        default:
            break;
        }
        if (!ok)
            return;
    }
}

} // namespace vcodecd
