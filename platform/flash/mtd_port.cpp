/*
 * Opens a partition node and picks the port that fits it. openMtd resolves the path under the
 * device root, and the type of the opened file decides: a character device gets the ioctl port
 * defined here, a regular file the file port. The port then owns the descriptor and closes it in
 * its destructor.
 */
#include "mtd_port.h"

#include "device_root.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The board's MTD character device: the requests pass through unchanged.
class DeviceMtdPort final : public MtdPort {
public:
    explicit DeviceMtdPort(int fd) : fd_(fd) {}
    ~DeviceMtdPort() override { close(fd_); }
    int getInfo(mtd_info_user& info) override { return ioctl(fd_, MEMGETINFO, &info); }
    int unlock(uint32_t start, uint32_t length) override
    {
        erase_info_user range{start, length};
        return ioctl(fd_, MEMUNLOCK, &range);
    }
    int erase(uint32_t start, uint32_t length) override
    {
        erase_info_user range{start, length};
        return ioctl(fd_, MEMERASE, &range);
    }
    long readAt(uint32_t offset, void* buffer, size_t count) override { return pread(fd_, buffer, count, offset); }
    long writeAt(uint32_t offset, const void* data, size_t count) override { return pwrite(fd_, data, count, offset); }

private:
    int fd_;
};

} // namespace

std::unique_ptr<MtdPort> deviceMtdPort(int fd) { return std::make_unique<DeviceMtdPort>(fd); }

std::unique_ptr<MtdPort> openMtd(int mtdNumber, bool writable)
{
    if (mtdNumber < 0) {
        errno = ENODEV;
        return nullptr;
    }
    std::string path = devicePath("/dev/mtd" + std::to_string(mtdNumber));
    int fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // The check uses the open descriptor, not the path, so it describes the very file the port
    // will use.
    if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode))
        return deviceMtdPort(fd);
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        return fileMtdPort(fd);
    // No port has taken the descriptor on this path, so it is closed here. errno is set afterwards
    // because close may change it.
    close(fd);
    errno = ENODEV;
    return nullptr;
}
