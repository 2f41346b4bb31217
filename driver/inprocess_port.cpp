/*
 * Forwards the library's device calls straight to a driver core in the same process, and bounds an
 * ioctl in time through a cancel check that the driver consults while it waits.
 */
#include "inprocess_port.h"

#include <cerrno>
#include <chrono>

InProcessPort::InProcessPort(std::shared_ptr<RegisterBus> chip, bool virtualTime)
    : chip_(std::move(chip)),
      virtualTime_(virtualTime),
      driver_(*chip_, UserSpaceDriver::Options{virtualTime})
{
}

InProcessPort::~InProcessPort() = default;

int InProcessPort::ioctl(unsigned long request, unsigned long arg)
{
    return int(driver_.ioctl(unsigned(request), arg));
}

int InProcessPort::read(void* buffer, size_t count)
{
    size_t copied = 0;
    return int(driver_.read(buffer, count, &copied));
}

int InProcessPort::write(const void* data, size_t count) { return int(driver_.write(data, count)); }

int InProcessPort::ioctlWithin(unsigned long request, unsigned long arg, int waitMs)
{
    if (waitMs < 0)
        return ioctl(request, arg);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    bool expired = false;
    UserSpaceDriver::CancelScope cancel([&] { return expired = std::chrono::steady_clock::now() >= deadline; });
    int rc = ioctl(request, arg);
    // The interruption is reported as a time-out only if the check saw the deadline pass. Other
    // results stand, even a success reached just after the deadline.
    return rc == -EINTR && expired ? -ETIMEDOUT : rc;
}

void InProcessPort::pause(unsigned microseconds)
{
    if (!virtualTime_)
        CodecPort::pause(microseconds);
}
