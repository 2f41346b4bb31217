#include "image_crc.h"

#include "mtd_port.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

// zlib inverts the value on the way in and out; undoing both leaves the plain step.
uint32_t imageCrc(uint32_t crc, const void* data, size_t length)
{
    return ~uint32_t(crc32_z(~crc & 0xFFFFFFFFu, static_cast<const Bytef*>(data), length));
}

uint32_t imageCrcOfErased(uint32_t crc, uint64_t count)
{
    static const std::vector<uint8_t> erased(flash::kEraseBlockSize, flash::kErasedByte);
    while (count > 0) {
        size_t n = size_t(std::min<uint64_t>(count, erased.size()));
        crc = imageCrc(crc, erased.data(), n);
        count -= n;
    }
    return crc;
}
