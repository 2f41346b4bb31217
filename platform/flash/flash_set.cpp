/*
 * Builds a set of flash partition images as files under the device root and turns the version
 * lines inside them into version files. partitions() supplies the layout both steps share.
 * writeFlashSet writes the images while filling in their directory entries, then the directory and
 * the partition table. bootVersions reads the start of each partition that has a version file, so
 * those partitions must be in place before it is called.
 */
#include "flash_set.h"

#include "device_root.h"
#include "fis_directory.h"
#include "image_crc.h"
#include "mtd_port.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace flashset {
namespace {

constexpr uint32_t KiB = 1024;
constexpr uint32_t MiB = 1024 * KiB;
constexpr uint32_t kFlashStart = 0x50000000;
constexpr uint32_t kKernelLoadAddress = 0x00008000;
constexpr size_t kVersionLineMax = 64;

// Numbers follow the table order and each base is the start plus the sizes before it: rootfs lies
// at 0x50000000 + 256 KiB + 1 MiB = 0x50140000. The directory has to stay at index 7 to match
// fis::kDirectoryMtd.
std::vector<Partition> makeLayout()
{
    struct Size {
        const char* name;
        uint32_t size;
        const char* versionFile;
    };
    const Size sizes[] = {
        {"RedBoot", 256 * KiB, nullptr},
        {"kernel", 1 * MiB, nullptr},
        {"rootfs", 2 * MiB, "/var/kivonet/root_version"},
        {"userdisk", 2 * MiB, "/userdisk/userdisk_version"},
        {"inilog", 128 * KiB, nullptr},
        {"syslog", 128 * KiB, nullptr},
        {"RedBoot config", 64 * KiB, nullptr},
        {"FIS directory", 64 * KiB, nullptr},
    };
    std::vector<Partition> out;
    uint32_t base = kFlashStart;
    int mtd = 0;
    for (const Size& s : sizes) {
        out.push_back({mtd++, s.name, s.size, base, s.versionFile});
        base += s.size;
    }
    return out;
}

bool writeFile(const std::string& devicePathOfFile, const std::string& bytes)
{
    std::ofstream out(devicePath(devicePathOfFile), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // The flush brings out buffered write errors; a file that could not be opened gives false here
    // too.
    return bool(out.flush());
}

// At most limit bytes of the file; "" when it does not exist.
std::string readFile(const std::string& devicePathOfFile, size_t limit)
{
    std::ifstream in(devicePath(devicePathOfFile), std::ios::binary);
    std::string bytes(limit, '\0');
    in.read(bytes.data(), std::streamsize(limit));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

std::string mtdNode(int mtd) { return "/dev/mtd" + std::to_string(mtd); }

std::string partitionTable()
{
    std::string table = "dev:    size   erasesize  name\n";
    for (const Partition& p : partitions()) {
        char line[96];
        std::snprintf(line, sizeof line, "mtd%d: %08x %08x \"%s\"\n", p.mtd, p.size, flash::kEraseBlockSize, p.name);
        table += line;
    }
    return table;
}

} // namespace

const std::vector<Partition>& partitions()
{
    static const std::vector<Partition> layout = makeLayout();
    return layout;
}

bool writeFlashSet(const std::string& versionText)
{
    mkdir(devicePath("/dev").c_str(), 0755);
    mkdir(devicePath("/proc").c_str(), 0755);
    std::string directory(fis::kDirectorySize, char(flash::kErasedByte));
    auto* entries = reinterpret_cast<fis::Entry*>(directory.data());
    for (const Partition& p : partitions()) {
        // A partition another tool already wrote (the boot configuration
        // block) keeps its bytes, made up to the partition's size.
        std::string image = readFile(mtdNode(p.mtd), p.size);
        // Taken before the padding, so the entry records how much the file held, 0 when it was
        // missing.
        size_t dataLength = image.size();
        image.resize(p.size, char(flash::kErasedByte));
        if (p.versionFile != nullptr) {
            // Version partitions are rebuilt from erased bytes, so no old content follows the new
            // version text.
            image.assign(p.size, char(flash::kErasedByte));
            image.replace(0, versionText.size(), versionText);
            dataLength = versionText.size();
        }
        // The directory's own partition is held back until the loop has filled in its entries.
        if (p.mtd != fis::kDirectoryMtd && !writeFile(mtdNode(p.mtd), image))
            return false;
        fis::Entry& e = entries[p.mtd];
        // Cleared first, so the name stays NUL-terminated after strncpy copies at most 15 bytes.
        e = fis::Entry{};
        std::strncpy(e.name, p.name, sizeof e.name - 1);
        e.flashBase = p.flashBase;
        e.memBase = std::strcmp(p.name, "kernel") == 0 ? kKernelLoadAddress : 0;
        e.entryPoint = e.memBase;
        e.size = p.size;
        e.dataLength = uint32_t(dataLength);
        e.imageChecksum = imageCrc(0, image.data(), image.size());
    }
    directory.resize(partitions().back().size, char(flash::kErasedByte));
    return writeFile(mtdNode(fis::kDirectoryMtd), directory) && writeFile("/proc/mtd", partitionTable());
}

bool bootVersions()
{
    bool ok = true;
    for (const Partition& p : partitions()) {
        if (p.versionFile == nullptr)
            continue;
        char line[kVersionLineMax + 1] = {};
        std::unique_ptr<MtdPort> port = openMtd(p.mtd, false);
        // An unreadable partition makes the result false, but its version file is left alone and
        // the remaining partitions are still handled.
        if (!port || port->readAt(0, line, kVersionLineMax) != long(kVersionLineMax)) {
            ok = false;
            continue;
        }
        int v[6];
        int used = 0;
        // The buffer is zeroed and one byte longer than the read, so strchr stops even when the 64
        // bytes hold no newline.
        char* end = std::strchr(line, '\n');
        // The parse must end exactly at the newline: "1.2.3 4.5.6" gives used 11 and passes, while
        // "1.2.3 4.5.6b" also gives 11 but has its newline at 12. A line that does not fit removes
        // the version file and does not count as a failure.
        if (end != nullptr &&
            std::sscanf(line, "%d.%d.%d %d.%d.%d%n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &used) == 6 &&
            line + used == end)
            ok = writeFile(p.versionFile, std::string(line, end + 1)) && ok;
        else
            unlink(devicePath(p.versionFile).c_str());
    }
    return ok;
}

} // namespace flashset
