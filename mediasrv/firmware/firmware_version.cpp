/*
 * Gathers the version words of the kernel, the I/O driver and the two version files into one
 * record, going on past a part that fails, and picks the word to report.
 */
#include "firmware_version.h"

#include "digital_io.h"
#include "version_file.h"

#include <algorithm>
#include <cstdio>

namespace firmware {
namespace {

constexpr char kRootVersionFile[] = "/var/kivonet/root_version";
constexpr char kUserDiskVersionFile[] = "/userdisk/userdisk_version";

} // namespace

VersionRecord readVersionRecord()
{
    VersionRecord r;
    unsigned kernel = 0, driver = 0;
    if (ioc_get_kernel_ver(&kernel) != 0 || ioc_get_firmware_ver(&driver) != 0) {
        std::printf("Failed to get kernel version\n");
        // One failed call clears both words, even when the other succeeded.
        kernel = driver = 0;
    }
    r.kernel = kernel;
    r.driverFirmware = driver;
    if (!readVersionFile(kRootVersionFile, r.rootFs)) {
        std::printf("Open file [%s] fail !\n", kRootVersionFile);
        std::printf("Failed to get root version\n");
    }
    if (!readVersionFile(kUserDiskVersionFile, r.userDisk)) {
        std::printf("Open file [%s] fail !\n", kUserDiskVersionFile);
        std::printf("Failed to get usrdisk version\n");
    }
    return r;
}

// Packed words compare in version order: 1.1.5 is 0x01010005, greater than 1.0.9, 0x01000009.
uint32_t reportedVersion(const VersionRecord& record) { return std::max(record.driverFirmware, record.userDisk[1]); }

} // namespace firmware
