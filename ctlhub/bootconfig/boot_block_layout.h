#pragma once
#include <cstddef>
#include <cstdint>

// The boot loader's flash configuration block at the start of /dev/mtd6
// (big-endian): u32 length, u32 first marker, the items, u32 second marker at
// 8184, u32 checksum of bytes 0..8187 at 8188.
namespace bootblock {

constexpr const char* kNode = "/dev/mtd6";

constexpr size_t kSize = 8192;
constexpr size_t kLengthOffset = 0;
constexpr size_t kFirstMarkerOffset = 4;
constexpr size_t kItemsOffset = 8;
constexpr size_t kSecondMarkerOffset = 8184; // the items end here
constexpr size_t kChecksumOffset = 8188;

constexpr uint32_t kFirstMarker = 0x0BADFACE;
constexpr uint32_t kSecondMarker = 0xDEADDEAD;

// An item: u8 type, u8 key length (with its NUL), u8 enable sense, u8 enable-key
// length, then the key, the enable key and the value.
constexpr size_t kItemHeaderSize = 4;

enum ItemType : uint8_t {
    kEnd = 0,
    kBoolean = 1,
    kInteger = 2,
    kString = 3,
    kScript = 4,
    kIpAddress = 5,
    kEthernetAddress = 6,
    kNetworkPort = 7,
};

constexpr size_t kMaxValueLength = 512;
constexpr size_t kEthernetAddressBytes = 6;

// Item keys the device uses.
constexpr const char* kMacAddressKey = "mac_addr";
constexpr const char* kSerialNumberKey = "serial_no";
constexpr const char* kBiosVersionKey = "bios_ver";
constexpr const char* kMpFlagKey = "mp_flag";
constexpr const char* kBurnTimeKey = "burn_time";

// The checksum the block must carry at kChecksumOffset.
uint32_t checksum(const uint8_t* block);

} // namespace bootblock
