// The package check and flash writer over the PC flash set: a table of
// packages; after each, every partition file and the FIS directory are what
// they must be, and the progress text says what happened.
#include "firmware_package.h"
#include "firmware_writer.h"
#include "package_builder.h"

#include "fis_directory.h"
#include "flash_set.h"
#include "image_crc.h"
#include "mtd_port.h"

#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace {

using firmware::ImageSpec;
using firmware::PackageSpec;

constexpr uint32_t MiB = 1024 * 1024;
// Ends with the blank line that extract looks for; the package follows directly.
constexpr char kMultipartHead[] = "------b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fw.bin\"\r\n"
                                  "Content-Type: application/octet-stream\r\n\r\n";
// Follows the package in the body, so these cases also show that extra bytes after the stated
// length are accepted.
constexpr char kMultipartTail[] = "\r\n------b--\r\n";

std::string pattern(size_t size, int seed)
{
    std::string s(size, '\0');
    // i * 31 alone would repeat every 256 bytes. The i / 251 term shifts each repeat, so a block
    // written at the wrong offset does not compare equal. The seed keeps the images apart.
    for (size_t i = 0; i < size; ++i)
        s[i] = char((i * 31 + size_t(seed) * 7 + i / 251) & 0xFF);
    return s;
}

// The version line adds 12 bytes: 150012 here and 70012 for the user disk. Both are over 64 KiB,
// so the block loops run more than once.
ImageSpec rootfsImage() { return {"rootfs", 2, 2 * MiB, "1.1.5 1.1.5\n" + pattern(150000, 1), {1, 1, 5}}; }
ImageSpec userdiskImage() { return {"userdisk", 3, 2 * MiB, "1.1.5 1.1.5\n" + pattern(70000, 2), {1, 1, 5}}; }

PackageSpec goodPackage() { return {{1, 1, 5}, {rootfsImage(), userdiskImage()}, false, false}; }

std::string readPartition(int mtd)
{
    std::unique_ptr<MtdPort> port = openMtd(mtd, false);
    mtd_info_user info{};
    if (!port || port->getInfo(info) != 0)
        return "";
    std::string bytes(info.size, '\0');
    return port->readAt(0, bytes.data(), bytes.size()) == long(bytes.size()) ? bytes : "";
}

std::map<int, std::string> readFlash()
{
    std::map<int, std::string> flash;
    for (const flashset::Partition& p : flashset::partitions())
        flash[p.mtd] = readPartition(p.mtd);
    return flash;
}

// The reference points into the directory string itself, so assigning to a field changes the
// expected bytes. The name must have an entry, as the index is used unchecked.
fis::Entry& entryOf(std::string& directory, const char* name)
{
    auto* entries = reinterpret_cast<fis::Entry*>(directory.data());
    return entries[fis::findEntry(entries, name)];
}

// What the flash must hold after the good package: each image's data then
// erased bytes, and its entry's size and checksum updated.
std::map<int, std::string> flashAfter(std::map<int, std::string> flash, const PackageSpec& spec)
{
    for (const ImageSpec& image : spec.images) {
        std::string& partition = flash[int(image.mtd)];
        // Starts from a fully erased partition because the writer erases all of it, whatever the
        // length of the data.
        partition.assign(partition.size(), '\xFF');
        partition.replace(0, image.data.size(), image.data);
        fis::Entry& e = entryOf(flash[fis::kDirectoryMtd], image.name.c_str());
        // Only the size and the checksum change; the entry's addresses are expected to stay as
        // they were.
        e.size = image.regionSize;
        uint32_t crc = imageCrc(0, image.data.data(), image.data.size());
        e.imageChecksum = imageCrcOfErased(crc, image.regionSize - image.data.size());
    }
    return flash;
}

// body is a function, so a package is built when its case runs and not while the table is set up.
struct Case {
    const char* name;
    std::function<std::string()> body; // the request body
    bool written;
    const char* text; // progress text that must appear
};

std::string multipart(const std::string& package) { return kMultipartHead + package + kMultipartTail; }

// The body of the good package with one more image after its own.
std::string withImage(const ImageSpec& image)
{
    PackageSpec s = goodPackage();
    s.images.push_back(image);
    return multipart(firmware::buildPackage(s));
}

// Flips the lowest bit, so the byte is sure to differ whatever it held. The package is taken by
// value and the caller's string stays as it was.
std::string withCorruptedByte(std::string package, size_t at)
{
    package[at] = char(package[at] ^ 0x01);
    return package;
}

// A refused case departs from the good package or body in one respect, and its text names the
// check that must catch it. Where several checks could refuse, the text depends on the order of
// the checks in extract and checkTarget.
const Case kCases[] = {
    {"good", [] { return multipart(firmware::buildPackage(goodPackage())); }, true,
     "Upgrading userdisk (mtd3:70012)....\r\n"},
    {"wrong magic",
     [] {
         PackageSpec s = goodPackage();
         s.wrongMagic = true;
         return multipart(firmware::buildPackage(s));
     },
     false, "Firmware magiccode is not correct(1) !!\r\n"},
    {"wrong package checksum",
     [] {
         PackageSpec s = goodPackage();
         s.wrongChecksum = true;
         return multipart(firmware::buildPackage(s));
     },
     false, "Frimware checksum fails["},
    {"second image's data corrupted: the first is not written either",
     [] {
         std::string package = firmware::buildPackage(goodPackage());
         // Ten bytes from the end lies in the data of userdisk, the last image. rootfs has passed
         // all its checks by then, so unchanged flash shows that no write starts before the check
         // pass is over.
         return multipart(withCorruptedByte(package, package.size() - 10));
     },
     false, "userdisk checksum fails. ABORDTED!\r\n"},
    {"region larger than its partition",
     [] {
         PackageSpec s = goodPackage();
         // The data still fits this region, so only the comparison of region and partition can
         // refuse it.
         s.images[1].regionSize = 4 * MiB;
         return multipart(firmware::buildPackage(s));
     },
     false, "userdisk does not fit"},
    {"data larger than its region",
     [] {
         PackageSpec s = goodPackage();
         // Smaller than the 150012 bytes of data, while the region itself still fits the
         // partition.
         s.images[0].regionSize = 65536;
         return multipart(firmware::buildPackage(s));
     },
     false, "rootfs does not fit"},
    {"name the FIS directory does not have",
     [] {
         PackageSpec s = goodPackage();
         // The partition number stays 3, which does not match the name either. The directory
         // search comes first, so its message is the one expected.
         s.images[1].name = "bootrom";
         return multipart(firmware::buildPackage(s));
     },
     false, "bootrom is not in the FIS directory"},
    {"image aimed at another partition than its name",
     [] {
         PackageSpec s = goodPackage();
         // rootfs has a directory entry, so the image gets as far as the partition name test,
         // where mtd3 is userdisk.
         s.images[0].mtd = 3;
         return multipart(firmware::buildPackage(s));
     },
     false, "rootfs is not the partition mtd3"},
    {"the FIS directory itself",
     [] {
         // In this and the next three cases the name has a directory entry and the number is that
         // of its own partition. Only the list of firmware partitions can refuse the image, and
         // the two good images ahead of it must stay unwritten too.
         return withImage({"FIS directory", 7, 65536, pattern(4000, 3), {1, 1, 5}});
     },
     false, "FIS directory is not a firmware partition. ABORDTED!\r\n"},
    {"the boot loader",
     [] {
         return withImage({"RedBoot", 0, 262144, pattern(4000, 4), {1, 1, 5}});
     },
     false, "RedBoot is not a firmware partition. ABORDTED!\r\n"},
    {"the boot loader's configuration",
     [] {
         return withImage({"RedBoot config", 6, 65536, pattern(4000, 5), {1, 1, 5}});
     },
     false, "RedBoot config is not a firmware partition. ABORDTED!\r\n"},
    {"the settings partition",
     [] {
         return withImage({"inilog", 4, 131072, pattern(4000, 6), {1, 1, 5}});
     },
     false, "inilog is not a firmware partition. ABORDTED!\r\n"},
    {"no image at all",
     [] {
         return multipart(firmware::buildPackage({{1, 1, 5}, {}, false, false}));
     },
     false, "The package holds no image. ABORDTED!\r\n"},
    {"package cut short",
     [] {
         std::string package = firmware::buildPackage(goodPackage());
         // The stated total length now exceeds what is left of the body. The closing boundary is
         // left out, as in a transfer that broke off.
         return kMultipartHead + package.substr(0, package.size() - 1000);
     },
     false, "File size mismatch! \r\n"},
    {"count of images beyond the package's length",
     [] {
         // The count is little-endian, so its first byte turns 2 into 3. The package checksum
         // covers image headers only and does not notice. After two images nothing is left within
         // the stated length, so reading the third header fails.
         std::string package = firmware::buildPackage(goodPackage());
         package[offsetof(firmware::PackageHeader, imageCount)] = 3;
         return multipart(package);
     },
     false, "Read file header fails!\r\n"},
    {"no end of the part's header lines", [] { return std::string("------b\r\nContent-Type: x\r\n"); }, false,
     "Seek firmware beginning fails!\r\n"},
    {"header lines only", [] { return std::string(kMultipartHead) + "short"; }, false,
     "Read firmware header fails!\r\n"},
};

class PackageWrite : public ::testing::TestWithParam<Case> {
protected:
    // Each case starts from a newly written flash set, so one case's writes cannot reach the next.
    // A failed assertion here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(flashset::writeFlashSet("1.0.0 1.0.1\n")); }
    // As a member it is constructed before SetUp runs and destroyed after the case ends.
    TempDeviceRoot root_;
};

TEST_P(PackageWrite, FlashHoldsWhatThePackageAllows)
{
    const Case& c = GetParam();
    std::map<int, std::string> before = readFlash();
    std::string body = c.body();
    std::string text;
    bool written = firmware::extract(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                                     [&text](const std::string& t) { text += t; });
    EXPECT_EQ(written, c.written);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    // A refused package must leave every partition, the directory included, exactly as it was.
    std::map<int, std::string> expected = c.written ? flashAfter(before, goodPackage()) : before;
    std::map<int, std::string> after = readFlash();
    // EXPECT_TRUE on the comparison reports just the partition number; EXPECT_EQ would print the
    // partitions' contents.
    for (const auto& [mtd, bytes] : expected)
        EXPECT_TRUE(after[mtd] == bytes) << "mtd" << mtd << " differs";
    if (c.written) {
        EXPECT_NE(text.find("Firmware Informaton ...\r\nMagicCode : 8001\r\nTotal Files : 2\r\n"), std::string::npos);
        // Follows from eraseWholeDevice reporting every third block; another step there changes
        // this text.
        EXPECT_NE(text.find("  0%     9%    18%   "), std::string::npos) << "erase progress" << text;
        EXPECT_NE(text.find("100%   done...\r\n\r\nUpdate FIS\r\n"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Packages, PackageWrite, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Test names may hold only letters, digits and underscores, so "wrong
                             // magic" becomes "wrong_magic". Case names must still differ after
                             // this.
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
