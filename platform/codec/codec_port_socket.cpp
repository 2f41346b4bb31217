#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "codec_port.h"
#include "vcodec_abi.h"
#include "vcodecd_protocol.h"

namespace {

// After a timed call's deadline: how long vcodecd may take to notice the
// hang-up and answer (it looks every 50 ms).
constexpr int kHangUpAnswerMs = 1000;

int connectTo(const std::string& path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// vcodecd's socket. Each call takes an idle connection (or opens one), so
// calls of several threads run side by side as on the device node.
class SocketPort : public CodecPort {
public:
    SocketPort(std::string path, int first) : path_(std::move(path)), anchor_(first) {}
    ~SocketPort() override
    {
        for (int fd : idle_)
            ::close(fd);
        ::close(anchor_);
    }

    int ioctl(unsigned long request, unsigned long arg) override { return ioctlWithin(request, arg, -1); }

    // vcodecd ends a driver wait when its client hangs up. Past the deadline
    // the connection is shut for writing and vcodecd's answer awaited: -EINTR
    // (nothing taken) or, when the driver had just finished, its real result.
    int ioctlWithin(unsigned long request, unsigned long arg, int waitMs) override
    {
        unsigned in = 0, out = 0;
        vc_request_arg_sizes(unsigned(request), &in, &out);
        vcodecd::Request r{vcodecd::kIoctl, uint32_t(request), 0, in, 0};
        if (in == 0 && out == 0)
            r.value = arg;
        else if (arg == 0)
            return -EFAULT;
        return call(r, reinterpret_cast<const void*>(arg), reinterpret_cast<void*>(arg), out, waitMs);
    }

    int read(void* buffer, size_t count) override
    {
        vcodecd::Request r{vcodecd::kRead, 0, count, 0, 0};
        return call(r, nullptr, buffer, count, -1);
    }

    int write(const void* data, size_t count) override
    {
        if (count > vcodecd::kMaxPayload)
            return -EINVAL;
        vcodecd::Request r{vcodecd::kWrite, 0, 0, uint32_t(count), 0};
        return call(r, data, nullptr, 0, -1);
    }

    int descriptor() const override { return anchor_; }

private:
    // One request and its reply; waitMs < 0: no limit.
    int call(const vcodecd::Request& request, const void* payload, void* answer, size_t answerCapacity, int waitMs)
    {
        int fd = take();
        if (fd < 0)
            return -EIO;
        if (!sendAll(fd, &request, sizeof request) || (request.length != 0 && !sendAll(fd, payload, request.length))) {
            ::close(fd);
            return -EIO;
        }
        bool givenUp = waitMs >= 0 && !readableWithin(fd, waitMs);
        if (givenUp) {
            ::shutdown(fd, SHUT_WR);
            if (!readableWithin(fd, kHangUpAnswerMs)) {
                ::close(fd);
                return -ETIMEDOUT;
            }
        }
        vcodecd::Reply reply{};
        bool ok = receiveAll(fd, &reply, sizeof reply) && reply.length <= answerCapacity &&
            (reply.length == 0 || receiveAll(fd, answer, reply.length));
        if (!ok || givenUp) {
            ::close(fd);
            if (!ok)
                return givenUp ? -ETIMEDOUT : -EIO;
            return reply.result == -EINTR ? -ETIMEDOUT : reply.result;
        }
        give(fd);
        return reply.result;
    }

    static bool readableWithin(int fd, int waitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            int n = ::poll(&p, 1, left.count() > 0 ? int(left.count()) : 0);
            if (n > 0)
                return true;
            if (n == 0 || errno != EINTR)
                return n < 0; // an error shows in the receive
        }
    }

    int take()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                int fd = idle_.back();
                idle_.pop_back();
                return fd;
            }
        }
        return connectTo(path_);
    }

    void give(int fd)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(fd);
    }

    std::string path_;
    int anchor_; // kept open while the device is open
    std::mutex mutex_;
    std::vector<int> idle_;
};

} // namespace

std::unique_ptr<CodecPort> openSocketPort(const std::string& hostPath)
{
    int fd = connectTo(hostPath);
    if (fd < 0)
        return nullptr;
    return std::make_unique<SocketPort>(hostPath, fd);
}
