#pragma once
// A descriptor another thread makes readable to end a poll early (an eventfd).
// A thread polls fd() beside its sockets and drains it once woken; signals
// given while nobody polls are kept until the next drain.

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

class WakeSignal {
public:
    WakeSignal() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~WakeSignal()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    int fd() const { return fd_; }
    void give() const
    {
        uint64_t one = 1;
        if (fd_ >= 0 && write(fd_, &one, sizeof one) < 0) {
            // The counter is already set: the poll ends all the same.
        }
    }
    void drain() const
    {
        uint64_t count = 0;
        if (fd_ >= 0 && read(fd_, &count, sizeof count) < 0) {
            // Nothing was given.
        }
    }

private:
    const int fd_;
};
