/*
 * Finds the JPEG by arithmetic on the record's own length fields and returns a pointer into the
 * caller's record, without copying.
 */
#include "chip_jpeg.h"

namespace upload {

bool cutChipJpeg(const void* record, const uint8_t** jpeg, size_t* length)
{
    if (record == nullptr)
        return false;
    const uint8_t* r = static_cast<const uint8_t*>(record);
    size_t units = size_t(r[2]) | size_t(r[3]) << 8;
    size_t headerData = r[16];
    size_t packet = 32 * units;
    // Units 4 and header data 5 give a packet of 128: the JPEG is 114 bytes from offset 22, ending
    // at 136, or 8 + packet. The first test also keeps the unsigned subtraction below from
    // wrapping.
    if (packet <= 9 + headerData || 8 + packet > kChipRecordCapacity)
        return false;
    *jpeg = r + 17 + headerData;
    *length = packet - 9 - headerData;
    return true;
}

} // namespace upload
