#pragma once
// The firmware package: a package header, then for each image a 264-byte
// image header and the image's data. Numbers are little-endian. The first 256
// bytes of an image header have the layout of a FIS directory entry; the image
// name is also the name of the FIS entry it updates.
#include "byte_order.h"

#include <cstddef>
#include <cstdint>

namespace firmware {

constexpr uint32_t kPackageMagic = 0x8001;
constexpr uint32_t kNotGiven = 0xFFFFFFFF; // an image header field that leaves the FIS entry's value

// The partitions an image may name: the firmware. The boot loader, its
// configuration, the FIS directory and the settings and log partitions are
// never written by a package.
constexpr const char* kFirmwarePartitions[] = {"kernel", "rootfs", "userdisk"};

struct PackageHeader {
    le32 magic;
    uint8_t unused0[4];
    le16 imageCount;
    uint8_t unused1[2];
    le32 checksum;    // chained CRC of every image header's 264 bytes, in order
    le32 totalLength; // image headers and data after this header
    uint8_t versionMajor;
    uint8_t versionMinor;
    le16 versionBuild;
    uint8_t unused2[4];
};
static_assert(sizeof(PackageHeader) == 28);
static_assert(offsetof(PackageHeader, imageCount) == 8 && offsetof(PackageHeader, checksum) == 12);
static_assert(offsetof(PackageHeader, totalLength) == 16 && offsetof(PackageHeader, versionBuild) == 22);

struct ImageHeader {
    char name[16]; // NUL-terminated
    le32 flashBase;
    le32 memBase;
    le32 regionSize; // the image's flash region, the FIS entry's size
    le32 entryPoint;
    le32 dataLength; // data bytes after this header
    uint8_t unused[212];
    le32 descriptorChecksum;
    le32 imageChecksum; // CRC of the data followed by (regionSize - dataLength) bytes of 0xFF
    le32 mtdNumber;     // the partition written: /dev/mtdN
    uint8_t versionMajor;
    uint8_t versionMinor;
    le16 versionBuild;
};
static_assert(sizeof(ImageHeader) == 264);
static_assert(offsetof(ImageHeader, dataLength) == 32 && offsetof(ImageHeader, descriptorChecksum) == 248);
static_assert(offsetof(ImageHeader, imageChecksum) == 252 && offsetof(ImageHeader, mtdNumber) == 256);
static_assert(offsetof(ImageHeader, versionBuild) == 262);

} // namespace firmware
