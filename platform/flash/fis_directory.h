#pragma once
// The flash image system's directory: the first 64 KiB of /dev/mtd7, a row of
// 256-byte entries, one per flash image, in the board's (big-endian) order.
// A slot whose first name byte is 0xFF is unused.
#include "byte_order.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace fis {

constexpr int kDirectoryMtd = 7;
constexpr size_t kDirectorySize = 65536;
constexpr size_t kNameSize = 16;

struct Entry {
    char name[kNameSize]; // NUL-terminated
    be32 flashBase;
    be32 memBase;
    be32 size; // the image's flash region
    be32 entryPoint;
    be32 dataLength;
    uint8_t unused[212];
    be32 descriptorChecksum;
    be32 imageChecksum;
};
static_assert(sizeof(Entry) == 256);
static_assert(offsetof(Entry, flashBase) == 16 && offsetof(Entry, dataLength) == 32);
static_assert(offsetof(Entry, descriptorChecksum) == 248 && offsetof(Entry, imageChecksum) == 252);

constexpr size_t kEntryCount = kDirectorySize / sizeof(Entry);

// The entry's name as text (at most kNameSize bytes; "" for an unused slot).
std::string entryName(const Entry& entry);

// Index of the first entry of the directory whose name equals name, or -1.
int findEntry(const Entry* directory, const char* name);

} // namespace fis
