#pragma once
// The PC's flash: eight partition files /dev/mtd0 to /dev/mtd7 under the device
// root, the kernel's partition table /proc/mtd that names them, and the flash
// image system's directory on mtd7 with one entry per partition. On the PC the
// root file system and user disk partitions are not file systems: each starts
// with the text of its version file ("1.0.0 1.0.1\n"), which the boot step
// copies to where the device reads its versions.
#include <cstdint>
#include <string>
#include <vector>

namespace flashset {

struct Partition {
    int mtd;
    const char* name;
    uint32_t size;
    uint32_t flashBase;
    const char* versionFile; // device path the boot step fills, or nullptr
};

// The partitions, in flash order.
const std::vector<Partition>& partitions();

// Writes the flash set into the device root (NUVRA_ROOT): the version
// partitions starting with versionText, the FIS directory, and every other
// partition erased, except that a partition file already there (the boot
// configuration block boardimage writes) keeps its bytes. False when a file
// cannot be written.
bool writeFlashSet(const std::string& versionText);

// The boot step: copies the version line at the start of each version
// partition to its version file; a partition without a valid line removes
// the file. False when a partition cannot be read.
bool bootVersions();

} // namespace flashset
