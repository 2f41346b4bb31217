// What a client sends on vcodecd's socket: call requests (ioctl, read, write)
// and their payloads, served by the driver over the simulated chip (no
// encoder thread, the driver's waits virtual) until the client hangs up.
#include "sim_chip.h"
#include "userspace_driver.h"
#include "vcodecd_protocol.h"
#include "vcodecd_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace {

constexpr size_t kMaxInput = 65536; // fits the socket buffer

UserSpaceDriver& driver()
{
    static SimChip chip(false);
    static UserSpaceDriver driver(chip, UserSpaceDriver::Options{true});
    return driver;
}

// The client's reading side: takes every reply of a connection until it ends,
// on one thread for the whole run (a thread for each input costs milliseconds).
class ReplyReader {
public:
    ReplyReader()
    {
        std::thread([this] { run(); }).detach();
    }

    void read(int fd)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fd_ = fd;
        changed_.notify_all();
    }
    void waitForEnd()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return fd_ < 0; });
    }

private:
    void run()
    {
        for (;;) {
            int fd;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return fd_ >= 0; });
                fd = fd_;
            }
            char replies[65536];
            while (recv(fd, replies, sizeof replies, 0) > 0) {
            }
            std::lock_guard<std::mutex> lock(mutex_);
            fd_ = -1;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int fd_ = -1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ReplyReader& replies = *new ReplyReader; // lives to the process's end
    if (size > kMaxInput)
        return 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    // The client has sent it all and hung up its side before the first call
    // is served (a blocking call then gives up at once).
    int sndbuf = int(kMaxInput * 2);
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    sendAll(pair[1], data, size);
    shutdown(pair[1], SHUT_WR);
    replies.read(pair[1]);
    vcodecd::serveConnection(driver(), pair[0]);
    shutdown(pair[0], SHUT_RDWR);
    replies.waitForEnd();
    close(pair[0]);
    close(pair[1]);
    return 0;
}
