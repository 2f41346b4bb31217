/*
 * Opens the master side on construction and closes it on destruction; the slave's name doubles as
 * the sign that setup worked, so check ok() before using the rest.
 */
#pragma once
// A pseudo-terminal standing in for the camera's serial line: the serial tool
// opens its slave (NUVRA_SERIAL_PORT), the test reads the master.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

class CameraLine {
public:
    CameraLine()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            slave_ = ptsname(master_);
    }
    ~CameraLine()
    {
        if (master_ >= 0)
            close(master_);
    }
    bool ok() const { return !slave_.empty(); }
    const std::string& slave() const { return slave_; }

    // Bytes that arrive until count have come or timeout passes.
    std::string read(size_t count, std::chrono::milliseconds timeout) const
    {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count) {
            // The time left is worked out anew each round, so bytes trickling in do not extend the
            // total wait. An interrupted poll just loops back to this check.
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                continue;
            char buffer[256];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            // A single read may bring up to 256 bytes, so the result can be longer than count;
            // after a timeout it is shorter.
            if (n > 0)
                got.append(buffer, size_t(n));
        }
        return got;
    }
    bool write(const std::string& bytes) const
    {
        return ::write(master_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }
    termios settings() const
    {
        termios t{};
        // On Linux the master reports the slave's line settings, which is how a test sees what
        // rs232_init applied.
        tcgetattr(master_, &t);
        return t;
    }

private:
    int master_ = -1;
    std::string slave_;
};
