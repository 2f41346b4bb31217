// The PC flash: NOR behaviour of the partition files, the image CRC against a
// plain bitwise reference, the flash set's directory and the boot step.
#include "fis_directory.h"
#include "flash_set.h"
#include "image_crc.h"
#include "mtd_partitions.h"
#include "mtd_port.h"

#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Works one bit at a time without a table, so it shares no code with imageCrc. It starts from the
// crc it is given and inverts nothing, which lets a test compare results directly and continue a
// chain.
uint32_t bitwiseCrc(uint32_t crc, const std::string& data)
{
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

TEST(ImageCrc, MatchesThePlainStepWithoutInversionsAndChains)
{
    const std::string data = "123456789 firmware";
    EXPECT_EQ(imageCrc(0, data.data(), data.size()), bitwiseCrc(0, data));
    EXPECT_EQ(imageCrc(0, "", 0), 0u) << "no inversion: nothing stays 0";
    // The first 5 bytes go in one call and the other 14 in a second. The chained result must equal
    // the CRC of the whole text in one go.
    uint32_t first = imageCrc(0, data.data(), 5);
    EXPECT_EQ(imageCrc(first, data.data() + 5, data.size() - 5), bitwiseCrc(0, data));
    // 70000 exceeds the 65536-byte block that imageCrcOfErased feeds at a time, so its loop has to
    // run twice, with 65536 and then 4464 bytes.
    EXPECT_EQ(imageCrcOfErased(first, 70000), bitwiseCrc(first, std::string(70000, '\xFF')));
}

// The test framework constructs the fixture before it calls SetUp, so root_ already exists when
// the flash set is written. Each test gets a new fixture and so starts from a freshly written set.
class FlashSet : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(flashset::writeFlashSet("1.0.0 1.0.1\n")); }
    TempDeviceRoot root_;
};

TEST_F(FlashSet, PartitionFileBehavesLikeNorFlash)
{
    std::unique_ptr<MtdPort> port = openMtd(3, true);
    ASSERT_TRUE(port);
    mtd_info_user info{};
    ASSERT_EQ(port->getInfo(info), 0);
    EXPECT_EQ(info.size, 2u * 1024 * 1024);
    EXPECT_EQ(info.erasesize, flash::kEraseBlockSize);

    // A write only clears bits: over old data it leaves the AND of both.
    ASSERT_EQ(port->writeAt(100, "\x0F", 1), 1);
    uint8_t byte = 0;
    ASSERT_EQ(port->readAt(100, &byte, 1), 1);
    EXPECT_EQ(byte, 0x0F);
    // No erase comes between the two writes, so the cell ends as 0x0F & 0xF3 = 0x03.
    ASSERT_EQ(port->writeAt(100, "\xF3", 1), 1);
    ASSERT_EQ(port->readAt(100, &byte, 1), 1);
    EXPECT_EQ(byte, 0x03);
    ASSERT_EQ(port->erase(0, info.erasesize), 0);
    ASSERT_EQ(port->readAt(100, &byte, 1), 1);
    EXPECT_EQ(byte, 0xFF);

    EXPECT_NE(port->erase(100, info.erasesize), 0) << "erase starts at a block boundary";
    // The start is the last block and correctly aligned; only the length, one block too long,
    // makes this fail.
    EXPECT_NE(port->erase(info.size - info.erasesize, 2 * info.erasesize), 0) << "and ends inside the partition";
    // One byte would still fit, but the port refuses the whole write instead of shortening it.
    EXPECT_NE(port->writeAt(info.size - 1, "ab", 2), 2) << "no write past the end";
    EXPECT_FALSE(openMtd(8, false)) << "no such partition";
}

TEST_F(FlashSet, DirectoryAndPartitionTableNameEveryPartition)
{
    std::unique_ptr<MtdPort> port = openMtd(fis::kDirectoryMtd, false);
    ASSERT_TRUE(port);
    std::vector<fis::Entry> directory(fis::kEntryCount);
    ASSERT_EQ(port->readAt(0, directory.data(), fis::kDirectorySize), long(fis::kDirectorySize));
    for (const flashset::Partition& p : flashset::partitions()) {
        EXPECT_EQ(mtdPartitionName(p.mtd), p.name);
        int index = fis::findEntry(directory.data(), p.name);
        ASSERT_GE(index, 0) << p.name;
        EXPECT_EQ(uint32_t(directory[size_t(index)].size), p.size);
        EXPECT_EQ(uint32_t(directory[size_t(index)].flashBase), p.flashBase);
    }
    EXPECT_EQ(fis::findEntry(directory.data(), "nosuch"), -1);
    // The entries follow the partitions without a gap, so the first one after them must have an
    // empty name.
    EXPECT_EQ(fis::entryName(directory[flashset::partitions().size()]), "") << "the rest is unused";
}

TEST_F(FlashSet, BootStepCopiesTheVersionLineOrRemovesABadOne)
{
    ASSERT_TRUE(flashset::bootVersions());
    EXPECT_EQ(root_.readFile("/userdisk/userdisk_version"), "1.0.0 1.0.1\n");
    EXPECT_EQ(root_.readFile("/var/kivonet/root_version"), "1.0.0 1.0.1\n");

    std::unique_ptr<MtdPort> port = openMtd(3, true);
    ASSERT_TRUE(port);
    ASSERT_EQ(port->erase(0, flash::kEraseBlockSize), 0);
    // The version files from the first boot step are still there. Block 0 now holds 0xFF instead
    // of a version line, which is no read failure: the step succeeds and removes the stale file.
    ASSERT_TRUE(flashset::bootVersions());
    EXPECT_FALSE(root_.exists("/userdisk/userdisk_version")) << "an erased user disk has no version";
}

TEST(FlashSetOverBoard, BootConfigurationBlockWrittenBeforeKeepsItsBytes)
{
    // Does not use the FlashSet fixture, because the block has to be in place before writeFlashSet
    // runs.
    TempDeviceRoot root;
    // 8188 + 4 = 8192 bytes, much shorter than the partition, so writeFlashSet also has to extend
    // the file to 64 KiB.
    const std::string block = std::string(8188, 'b') + "sum!";
    root.writeFile("/dev/mtd6", block);
    ASSERT_TRUE(flashset::writeFlashSet("1.0.0 1.0.1\n"));
    std::string after = root.readFile("/dev/mtd6");
    ASSERT_EQ(after.size(), 64u * 1024);
    EXPECT_EQ(after.substr(0, block.size()), block);
    EXPECT_EQ(after.find_first_not_of('\xFF', block.size()), std::string::npos) << "the rest is erased";
}

} // namespace
