// A partition of the PC's flash: a regular file whose length is a whole number
// of 64 KiB erase blocks. Like NOR flash, an erase sets a block to 0xFF and a
// write can only clear bits, so a write over data that was not erased first
// leaves the AND of both, as the chip would.
#include "mtd_port.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class FileMtdPort final : public MtdPort {
public:
    explicit FileMtdPort(int fd) : fd_(fd) {}
    ~FileMtdPort() override { close(fd_); }

    int getInfo(mtd_info_user& info) override
    {
        uint32_t size = 0;
        if (!partitionSize(size))
            return -1;
        info = mtd_info_user{};
        info.type = MTD_NORFLASH;
        info.flags = MTD_CAP_NORFLASH;
        info.size = size;
        info.erasesize = flash::kEraseBlockSize;
        info.writesize = 1;
        return 0;
    }

    int unlock(uint32_t start, uint32_t length) override { return checkBlocks(start, length) ? 0 : -1; }

    int erase(uint32_t start, uint32_t length) override
    {
        if (!checkBlocks(start, length))
            return -1;
        std::vector<uint8_t> erased(flash::kEraseBlockSize, flash::kErasedByte);
        for (uint32_t at = start; at < start + length; at += flash::kEraseBlockSize) {
            if (pwrite(fd_, erased.data(), erased.size(), at) != long(erased.size())) {
                errno = EIO;
                return -1;
            }
        }
        return 0;
    }

    long readAt(uint32_t offset, void* buffer, size_t count) override { return pread(fd_, buffer, count, offset); }

    long writeAt(uint32_t offset, const void* data, size_t count) override
    {
        uint32_t size = 0;
        if (!partitionSize(size))
            return -1;
        if (offset > size || count > size - offset) {
            errno = ENOSPC; // past the end of the partition, as the MTD device answers
            return -1;
        }
        std::vector<uint8_t> cells(count);
        if (pread(fd_, cells.data(), count, offset) != long(count)) {
            errno = EIO;
            return -1;
        }
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < count; ++i)
            cells[i] &= bytes[i];
        return pwrite(fd_, cells.data(), count, offset);
    }

private:
    bool partitionSize(uint32_t& size)
    {
        struct stat st;
        if (fstat(fd_, &st) != 0)
            return false;
        if (st.st_size <= 0 || st.st_size % flash::kEraseBlockSize != 0 || st.st_size > 0x7FFFFFFF) {
            errno = EINVAL;
            return false;
        }
        size = uint32_t(st.st_size);
        return true;
    }

    // The MTD requests take whole erase blocks inside the partition.
    bool checkBlocks(uint32_t start, uint32_t length)
    {
        uint32_t size = 0;
        if (!partitionSize(size))
            return false;
        if (start % flash::kEraseBlockSize != 0 || length % flash::kEraseBlockSize != 0 || start > size ||
            length > size - start) {
            errno = EINVAL;
            return false;
        }
        return true;
    }

    int fd_;
};

} // namespace

std::unique_ptr<MtdPort> fileMtdPort(int fd) { return std::make_unique<FileMtdPort>(fd); }
