/*
 * Opens a board node and passes requests to the driver by ioctl or, when the node is a regular
 * file, to the board simulation. lockExclusive() notes the held lock in locked_, and request()
 * hands that on so the simulation does not lock the same file again. Closing the object gives up
 * the lock first.
 */
#include "board_node.h"

#include "board_sim.h"
#include "device_root.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A signal may interrupt the wait for the lock; that is no reason to fail, so the wait starts
// again.
int flockRetrying(int fd, int operation)
{
    int rc;
    do
        rc = flock(fd, operation);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// "/dev/dumbio" -> "/var/run/dumbio.lock"
std::string lockFileFor(const std::string& nodePath)
{
    return "/var/run/" + nodePath.substr(nodePath.rfind('/') + 1) + ".lock";
}

} // namespace

BoardNode::BoardNode(const char* devicePathOfNode) : devicePath_(devicePathOfNode)
{
    fd_ = open(devicePath(devicePath_).c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        return;
    struct stat st;
    if (fstat(fd_, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISREG(st.st_mode))) {
        close(fd_);
        fd_ = -1;
        // Set after close, which may change errno itself.
        errno = ENODEV;
        return;
    }
    simulated_ = S_ISREG(st.st_mode);
}

BoardNode::~BoardNode()
{
    unlock();
    if (fd_ >= 0)
        close(fd_);
}

int BoardNode::request(unsigned long code, void* arg)
{
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    if (simulated_)
        return boardsim::request(devicePath_.c_str(), fd_, code, arg, locked_);
    int rc = ioctl(fd_, code, arg);
    return rc < 0 ? -1 : rc;
}

int BoardNode::lockExclusive()
{
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    // Locks do not nest: a second call succeeds at once, and a single unlock() releases it.
    if (locked_)
        return 0;
    if (simulated_) {
        if (flockRetrying(fd_, LOCK_EX) != 0)
            return -1;
    } else {
        lockFd_ = open(devicePath(lockFileFor(devicePath_)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd_ < 0)
            return -1;
        if (flockRetrying(lockFd_, LOCK_EX) != 0) {
            close(lockFd_);
            // unlock() tells by this field which descriptor carries the lock, so it must not keep
            // a closed one.
            lockFd_ = -1;
            return -1;
        }
    }
    locked_ = true;
    return 0;
}

void BoardNode::unlock()
{
    if (!locked_)
        return;
    if (lockFd_ >= 0) {
        close(lockFd_); // releases the flock
        lockFd_ = -1;
    } else {
        flockRetrying(fd_, LOCK_UN);
    }
    locked_ = false;
}

int boardRequest(const char* devicePathOfNode, unsigned long code, void* arg)
{
    BoardNode node(devicePathOfNode);
    if (!node.isOpen())
        return -1;
    return node.request(code, arg);
}
