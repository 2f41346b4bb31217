#pragma once
#include <mtd/mtd-user.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// One MTD partition (/dev/mtdN) as the flash writer uses it: the geometry, the
// unlock and erase requests and plain reads and writes at an offset. On the
// board the node is the MTD character device; in a PC device root it is a
// regular file that behaves like NOR flash (mtd_file_backend.cpp), so callers
// never tell the two apart.
class MtdPort {
public:
    virtual ~MtdPort() = default;
    // MEMGETINFO. 0, or -1 with errno set.
    virtual int getInfo(mtd_info_user& info) = 0;
    // MEMUNLOCK and MEMERASE over whole erase blocks. 0, or -1 with errno set.
    virtual int unlock(uint32_t start, uint32_t length) = 0;
    virtual int erase(uint32_t start, uint32_t length) = 0;
    // Byte counts as pread/pwrite, -1 with errno set on failure.
    virtual long readAt(uint32_t offset, void* buffer, size_t count) = 0;
    virtual long writeAt(uint32_t offset, const void* data, size_t count) = 0;
};

// Opens "/dev/mtdN" (a device path, resolved under the device root) for
// reading, or for reading and writing. nullptr with errno set when it cannot
// be opened or is neither a character device nor a regular file.
std::unique_ptr<MtdPort> openMtd(int mtdNumber, bool writable);

// The PC backend over an open regular file; the file's length must be a whole
// number of erase blocks. Takes the descriptor.
std::unique_ptr<MtdPort> fileMtdPort(int fd);
std::unique_ptr<MtdPort> deviceMtdPort(int fd);

namespace flash {
constexpr uint32_t kEraseBlockSize = 65536;
constexpr uint8_t kErasedByte = 0xFF;
} // namespace flash
