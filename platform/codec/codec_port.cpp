/*
 * Opens a device node and forwards calls to the kernel, folding the -1 and errno convention into
 * one negative return value, so a caller needs only the result.
 */
#include "codec_port.h"

#include "interruptible_call.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

void CodecPort::pause(unsigned microseconds) { std::this_thread::sleep_for(std::chrono::microseconds(microseconds)); }

namespace {

// A real /dev/vcodec: the calls go to the kernel as they stand.
class DevicePort : public CodecPort {
public:
    explicit DevicePort(int fd) : fd_(fd) {}
    ~DevicePort() override { ::close(fd_); }
    int ioctl(unsigned long request, unsigned long arg) override
    {
        int rc = ::ioctl(fd_, request, arg);
        return rc < 0 ? -errno : rc;
    }
    int read(void* buffer, size_t count) override
    {
        ssize_t rc = ::read(fd_, buffer, count);
        return rc < 0 ? -errno : int(rc);
    }
    int write(const void* data, size_t count) override
    {
        ssize_t rc = ::write(fd_, data, count);
        return rc < 0 ? -errno : int(rc);
    }
    // The driver's waits are interruptible: a timer signal ends them.
    int ioctlWithin(unsigned long request, unsigned long arg, int waitMs) override
    {
        // The ioctl method is passed on, not the bare system call: callWithin recognises an
        // interruption by the value -EINTR, which a bare call would leave in errno behind a -1.
        return callWithin(waitMs, [&] { return ioctl(request, arg); });
    }
    int descriptor() const override { return fd_; }

private:
    int fd_;
};

} // namespace

std::unique_ptr<CodecPort> openDevicePort(const std::string& hostPath)
{
    int fd = ::open(hostPath.c_str(), O_RDWR | O_CLOEXEC);
    // descriptor() promises a value above zero, so an open that lands on 0 is given back and
    // counts as a failure.
    if (fd <= 0) {
        if (fd == 0)
            ::close(fd);
        return nullptr;
    }
    return std::make_unique<DevicePort>(fd);
}
