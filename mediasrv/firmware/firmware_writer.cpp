/*
 * Takes a firmware package out of a request body and writes its images to flash in two passes. The
 * first pass walks the image headers and data, checks each image against the FIS directory, its
 * partition and its checksum, and collects the images in a list. The second pass takes that list
 * and, image by image, erases the partition, writes and compares the data, and then rewrites the
 * directory. Both passes report through the same text sink, and a failure at any step ends the run
 * with false.
 */
#include "firmware_writer.h"

#include "firmware_package.h"

#include "fis_directory.h"
#include "image_crc.h"
#include "mtd_partitions.h"
#include "mtd_port.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace firmware {
namespace {

constexpr size_t kBlock = 65536;
constexpr uint32_t kLastMtd = 255;
constexpr int kTextsPerLine = 10;
constexpr char kHeadEnd[] = "\r\n\r\n";

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    // vsnprintf cuts longer text at 511 characters and still terminates it.
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// "%3d%%   " progress texts, a line break after every tenth.
class PercentTexts {
public:
    explicit PercentTexts(const ProgressSink& say) : say_(say) {}
    void show(uint64_t done, uint64_t total)
    {
        // An empty total counts as finished, which also avoids a division by zero. The product is
        // 64-bit because done * 100 would pass 32 bits from about 43 million bytes on.
        say_(format("%3d%%   ", total == 0 ? 100 : int(done * 100 / total)));
        if (++shown_ % kTextsPerLine == 0)
            say_("\r\n");
    }

private:
    // Only a reference is kept, so the sink must outlive this object.
    const ProgressSink& say_;
    int shown_ = 0;
};

// The header is a copy, but data points into the caller's buffer, which must stay in place until
// the image is written.
struct Image {
    ImageHeader header;
    const uint8_t* data;
};

bool readDirectory(std::vector<fis::Entry>& directory, const ProgressSink& say)
{
    // The vector is sized for the full table first because readAt fills it in place. Anything but
    // a full read fails, so callers never search a partly filled directory.
    directory.assign(fis::kEntryCount, fis::Entry{});
    std::unique_ptr<MtdPort> port = openMtd(fis::kDirectoryMtd, false);
    if (!port) {
        say(format("open FIS for read fail [%d]\r\n", errno));
        return false;
    }
    long n = port->readAt(0, directory.data(), fis::kDirectorySize);
    if (n != long(fis::kDirectorySize)) {
        say(format("Read error %ld %zu\n", n, fis::kDirectorySize));
        return false;
    }
    return true;
}

// Gives 0 when the partition cannot be opened or queried, so an image with a nonzero region then
// fails the fit check in checkTarget.
uint32_t partitionSize(int mtd)
{
    mtd_info_user info{};
    std::unique_ptr<MtdPort> port = openMtd(mtd, false);
    return port && port->getInfo(info) == 0 ? info.size : 0;
}

bool isFirmwarePartition(const char* name)
{
    return std::any_of(std::begin(kFirmwarePartitions), std::end(kFirmwarePartitions),
                       [name](const char* firmware) { return std::strcmp(name, firmware) == 0; });
}

// An image may only go to a firmware partition, the one its FIS entry names,
// and its data must fit its region and the region the partition.
bool checkTarget(const ImageHeader& h, const std::vector<fis::Entry>& directory, const ProgressSink& say)
{
    uint32_t number = h.mtdNumber;
    // Numbers above 255 become -1 before the conversion to int and are refused below without a
    // partition lookup.
    int mtd = number <= kLastMtd ? int(number) : -1;
    if (fis::findEntry(directory.data(), h.name) < 0) {
        say(format("%s is not in the FIS directory. ABORDTED!\r\n", h.name));
        return false;
    }
    if (mtd < 0 || mtdPartitionName(mtd) != h.name) {
        say(format("%s is not the partition mtd%u. ABORDTED!\r\n", h.name, uint32_t(h.mtdNumber)));
        return false;
    }
    // This test is needed besides the two above: the boot loader has a directory entry and a
    // matching partition too, and would pass both of them.
    if (!isFirmwarePartition(h.name)) {
        say(format("%s is not a firmware partition. ABORDTED!\r\n", h.name));
        return false;
    }
    uint32_t partition = partitionSize(mtd);
    // Keeps dataLength <= regionSize <= partition size. checkImages relies on the first half when
    // it subtracts the two for the checksum.
    if (uint32_t(h.dataLength) > uint32_t(h.regionSize) || uint32_t(h.regionSize) > partition) {
        say(format("%s does not fit: data %u, region %u, mtd%d %u. ABORDTED!\r\n", h.name, uint32_t(h.dataLength),
                   uint32_t(h.regionSize), mtd, partition));
        return false;
    }
    return true;
}

// The check pass: nothing is written unless every image passes.
bool checkImages(const PackageHeader& package, const uint8_t* at, const uint8_t* end, std::vector<Image>& images,
                 const ProgressSink& say)
{
    std::vector<fis::Entry> directory;
    if (!readDirectory(directory, say))
        return false;
    uint32_t packageCrc = 0;
    for (unsigned i = 0; i < package.imageCount; ++i) {
        // The bytes left are compared with the size wanted, rather than adding an untested length
        // to the pointer. The same form guards the data below.
        if (size_t(end - at) < sizeof(ImageHeader)) {
            say("Read file header fails!\r\n");
            return false;
        }
        Image image;
        std::memcpy(&image.header, at, sizeof image.header);
        // The CRC is carried from header to header and leaves out the data, which each image's own
        // checksum covers.
        packageCrc = imageCrc(packageCrc, at, sizeof image.header);
        at += sizeof image.header;
        ImageHeader& h = image.header;
        // Must come before the name is used, since the dump, the directory search and strcmp read
        // it as a C string.
        if (std::memchr(h.name, '\0', sizeof h.name) == nullptr) {
            say("Image name is not terminated. ABORDTED!\r\n");
            return false;
        }
        say(format("File info dump:\r\nFilename:%s mtd_no:%u version:%d.%d.%d fis size:%u data size: %u "
                   "flash_base: %X mem_base: %X entry_point:%X\r\n",
                   h.name, uint32_t(h.mtdNumber), h.versionMajor, h.versionMinor, int(uint16_t(h.versionBuild)),
                   uint32_t(h.regionSize), uint32_t(h.dataLength), uint32_t(h.flashBase), uint32_t(h.memBase),
                   uint32_t(h.entryPoint)));
        if (size_t(end - at) < uint32_t(h.dataLength)) {
            say("Read data fails!\r\n");
            return false;
        }
        image.data = at;
        at += uint32_t(h.dataLength);
        // Runs before the checksum because the subtraction there needs a region no smaller than
        // the data.
        if (!checkTarget(h, directory, say))
            return false;
        uint32_t crc = 0;
        // Carrying crc from block to block gives the CRC of the whole data. 70012 bytes are taken
        // as 65536 and then 4476.
        for (uint32_t done = 0; done < h.dataLength;) {
            uint32_t n = uint32_t(std::min<size_t>(kBlock, h.dataLength - done));
            crc = imageCrc(crc, image.data + done, n);
            done += n;
        }
        // The unwritten rest of the region counts as erased flash. With 70012 data bytes in a 2
        // MiB region, that is 2027140 bytes of 0xFF.
        crc = imageCrcOfErased(crc, uint64_t(h.regionSize) - h.dataLength);
        if (crc != h.imageChecksum) {
            say(format("%s checksum fails. ABORDTED!\r\n", h.name));
            return false;
        }
        images.push_back(image);
    }
    // Can only be compared after the loop, when every header has been added. A mismatch refuses
    // the package even though each image passed.
    if (packageCrc != package.checksum) {
        say(format("Frimware checksum fails[%X,%X]\r\n", packageCrc, uint32_t(package.checksum)));
        return false;
    }
    return true;
}

// Compares block by block from offset 0, so a large image needs only one 64 KiB buffer. A short
// read counts as a difference, and a length of 0 as equal.
bool sameAsWritten(MtdPort& port, const uint8_t* data, uint32_t length)
{
    std::vector<uint8_t> back(kBlock);
    for (uint32_t done = 0; done < length;) {
        uint32_t n = uint32_t(std::min<size_t>(kBlock, length - done));
        if (port.readAt(done, back.data(), n) != long(n) || std::memcmp(back.data(), data + done, n) != 0)
            return false;
        done += n;
    }
    return true;
}

// The image's FIS entry takes the header's addresses and size where given,
// and always its checksum.
bool updateDirectory(const ImageHeader& h, const ProgressSink& say)
{
    // Read afresh for each image, so the entries already updated for earlier images of the package
    // are carried into this rewrite.
    std::vector<fis::Entry> directory;
    if (!readDirectory(directory, say))
        return false;
    int index = fis::findEntry(directory.data(), h.name);
    if (index < 0) {
        say("File not found in FIS\n");
        return false;
    }
    fis::Entry& e = directory[size_t(index)];
    if (h.flashBase != kNotGiven)
        e.flashBase = uint32_t(h.flashBase);
    if (h.memBase != kNotGiven)
        e.memBase = uint32_t(h.memBase);
    if (h.regionSize != kNotGiven)
        e.size = uint32_t(h.regionSize);
    if (h.entryPoint != kNotGiven)
        e.entryPoint = uint32_t(h.entryPoint);
    e.imageChecksum = uint32_t(h.imageChecksum);

    std::unique_ptr<MtdPort> port = openMtd(fis::kDirectoryMtd, true);
    if (!port) {
        say(format("open FIS for write fail [%d]\n", errno));
        return false;
    }
    mtd_info_user info{};
    // The table cannot be changed in place: its erase block is unlocked and erased, then the full
    // table is written back from memory. The order matters, and the first failing call stops the
    // rest.
    if (port->getInfo(info) != 0 || port->unlock(0, info.erasesize) != 0 || port->erase(0, info.erasesize) != 0) {
        std::printf("Erase fails %d\n", errno);
        return false;
    }
    std::printf("Erase done\n");
    const auto* bytes = reinterpret_cast<const uint8_t*>(directory.data());
    long n = port->writeAt(0, bytes, fis::kDirectorySize);
    if (n != long(fis::kDirectorySize) || !sameAsWritten(*port, bytes, uint32_t(fis::kDirectorySize))) {
        say(format("Write back error %ld %zu\n", n, fis::kDirectorySize));
        return false;
    }
    return true;
}

bool writeImage(const Image& image, const ProgressSink& say)
{
    const ImageHeader& h = image.header;
    int mtd = int(uint32_t(h.mtdNumber));
    std::string node = "/dev/mtd" + std::to_string(mtd);
    std::unique_ptr<MtdPort> port = openMtd(mtd, true);
    if (!port) {
        say(format("Open %s for write fail\r\n", node.c_str()));
        return false;
    }
    say("Erase MTD device\r\n");
    // The erase covers the whole partition and not just the data, so the bytes after the data are
    // 0xFF, as the image checksum assumes.
    if (!eraseWholeDevice(*port, false, say)) {
        say("Fail to erase!\r\n");
        return false;
    }
    say(format("Upgrading %s (mtd%d:%u)....\r\n", h.name, mtd, uint32_t(h.dataLength)));
    PercentTexts percent(say);
    for (uint32_t done = 0; done < h.dataLength;) {
        percent.show(done, h.dataLength);
        uint32_t n = uint32_t(std::min<size_t>(kBlock, h.dataLength - done));
        if (port->writeAt(done, image.data + done, n) != long(n)) {
            say("Write error\r\n");
            return false;
        }
        done += n;
    }
    // Compared before the directory is touched, so after a failure here the FIS entry still has
    // its old values.
    if (!sameAsWritten(*port, image.data, h.dataLength)) {
        say(format("%s reads back different from the package\r\n", h.name));
        return false;
    }
    // Lets go of the image's partition before updateDirectory opens the directory's.
    port.reset();
    say("100%   done...\r\n\r\nUpdate FIS\r\n");
    return updateDirectory(h, say);
}

} // namespace

bool eraseWholeDevice(MtdPort& port, bool unlockFirst, const ProgressSink& say)
{
    mtd_info_user info{};
    // A zero erase size would divide by zero below.
    if (port.getInfo(info) != 0 || info.erasesize == 0)
        return false;
    uint32_t blocks = info.size / info.erasesize;
    PercentTexts percent(say);
    for (uint32_t i = 0; i < blocks; ++i) {
        // Progress is shown for every third block: with 32 blocks, blocks 0, 3 and 6 give 0%, 9%
        // and 18%.
        if (i % 3 == 0)
            percent.show(i, blocks);
        uint32_t start = i * info.erasesize;
        if (unlockFirst && port.unlock(start, info.erasesize) != 0) {
            std::printf("\nMTD Unlock failure\n");
            return false;
        }
        if (port.erase(start, info.erasesize) != 0) {
            std::printf("\nMTD Erase failure\n");
            return false;
        }
    }
    say("100%   done...\r\n\r\n");
    return true;
}

bool extract(const uint8_t* buffer, size_t length, const ProgressSink& say)
{
    say("Extrac files from package...\r\n");
    const uint8_t* end = buffer + length;
    // The package starts right after the first blank line. std::search returns end when there is
    // none.
    const uint8_t* headEnd = std::search(buffer, end, kHeadEnd, kHeadEnd + 4);
    if (headEnd == end) {
        say("Seek firmware beginning fails!\r\n");
        return false;
    }
    const uint8_t* at = headEnd + 4;
    PackageHeader package;
    if (size_t(end - at) < sizeof package) {
        say("Read firmware header fails!\r\n");
        return false;
    }
    // Copied out because the package can start at any offset in the body.
    std::memcpy(&package, at, sizeof package);
    at += sizeof package;
    say(format("Firmware Informaton ...\r\nMagicCode : %X\r\nTotal Files : %d\r\nCheckSum : %X Total Length : %u\r\n"
               "Version : %d.%d.%d\r\n\r\n",
               uint32_t(package.magic), int(uint16_t(package.imageCount)), uint32_t(package.checksum),
               uint32_t(package.totalLength), package.versionMajor, package.versionMinor,
               int(uint16_t(package.versionBuild))));
    // The length leaves out the 28 bytes of the package header, already passed here. More bytes
    // than stated are accepted, since the body goes on after the package.
    if (uint32_t(package.totalLength) > size_t(end - at)) {
        say("File size mismatch! \r\n");
        return false;
    }
    if (package.magic != kPackageMagic) {
        say("Firmware magiccode is not correct(1) !!\r\n");
        return false;
    }
    // Without this, a package with no images and a checksum of 0 would pass checkImages and count
    // as written.
    if (package.imageCount == 0) {
        say("The package holds no image. ABORDTED!\r\n");
        return false;
    }
    // The images lie within the package's own length, not in what follows it
    // in the body (the multipart closing boundary).
    std::vector<Image> images;
    if (!checkImages(package, at, at + uint32_t(package.totalLength), images, say))
        return false;
    // Images go out in package order and the first failure ends the run. Those before it stay
    // written, with their entries updated.
    for (const Image& image : images) {
        if (!writeImage(image, say))
            return false;
    }
    return true;
}

} // namespace firmware
