#pragma once
// The device's version record: six words {u8 major; u8 minor; u16 build},
// packed as major << 24 | minor << 16 | build: the kernel and the I/O driver's
// firmware (from /dev/dumbio), the root file system's two triples and the user
// disk's two triples (from their version files).
#include <cstdint>

namespace firmware {

struct VersionRecord {
    uint32_t kernel = 0;
    uint32_t driverFirmware = 0;
    uint32_t rootFs[2] = {};
    uint32_t userDisk[2] = {};
};

// Fills the record; a part that cannot be read stays 0 and is reported on
// the console.
VersionRecord readVersionRecord();

// The firmware version the device reports: the greater of the driver's
// firmware word and the user disk's second triple.
uint32_t reportedVersion(const VersionRecord& record);

} // namespace firmware
