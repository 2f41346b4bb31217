/*
 * Checks the reading, caching and rewriting of the boot loader's configuration block against
 * images written to a file under a temporary root. The fixture writes a fresh standard block
 * before each of its tests, so a test may rewrite or damage the file freely. Calls then go through
 * the plain functions or a local BootIdentityCache, and results are compared with the returned
 * codes, the output buffers and the raw bytes read back. Tests that build a bad block by hand
 * recompute its checksum when a check other than the checksum has to do the rejecting.
 */
#include "boot_block_image.h"
#include "boot_block_layout.h"
#include "boot_config.h"
#include "byte_order.h"
#include "ecos_crc32.h"
#include "temp_device_root.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace bootblock;
using Bytes = std::vector<uint8_t>;

// Contains zero bytes on purpose of the comparison: a copy that treated the address as text would
// stop after the first byte.
const uint8_t kMac[6] = {0x02, 0x00, 0x00, 0x01, 0x02, 0x03};

// Tests depend on these exact values. Changing mp_flag from 1, for instance, can alter the number
// of differing bytes that the rewrite test expects.
Bytes standardBlock()
{
    BootBlockImage image;
    EXPECT_TRUE(image.addItem(kBoolean, "boot_script", {0, 0, 0, 1}));
    EXPECT_TRUE(image.addItem(kIpAddress, "bootp_my_ip", {192, 168, 0, 7}));
    EXPECT_TRUE(image.addEthernetAddress(kMacAddressKey, kMac));
    EXPECT_TRUE(image.addInteger(kSerialNumberKey, 0x00010203));
    EXPECT_TRUE(image.addInteger(kBiosVersionKey, 0x01020300));
    EXPECT_TRUE(image.addInteger(kMpFlagKey, 1));
    EXPECT_TRUE(image.addInteger(kBurnTimeKey, 0xFFFFFFFE));
    EXPECT_TRUE(image.addItem(kString, "net_device", {'e', 't', 'h', '0'}));
    EXPECT_TRUE(image.addItem(9, "odd_item", {}));                     // a type without a value
    EXPECT_TRUE(image.addItem(kString, "full_text", Bytes(128, 'x'))); // no terminator
    return image.bytes();
}

class BootConfigTest : public ::testing::Test {
protected:
    void SetUp() override { writeBlock(standardBlock()); }

    // The string is built from iterators, not from a C string, so the zero bytes in the block
    // survive.
    void writeBlock(const Bytes& block) const { root.writeFile(kNode, std::string(block.begin(), block.end())); }
    Bytes block() const
    {
        std::string s = root.readFile(kNode);
        return Bytes(s.begin(), s.end());
    }

    TempDeviceRoot root;
};

TEST(EcosCrc32, TableAndBootLoaderVariant)
{
    const auto* check = reinterpret_cast<const uint8_t*>("123456789");
    // The table is the standard reflected CRC-32: with the usual inversions it
    // gives the standard check value.
    EXPECT_EQ(~ecosCrc32Accumulate(0xFFFFFFFF, check, 9), 0xCBF43926u);
    // The boot loader's form starts at 0 and inverts nothing.
    EXPECT_EQ(ecosCrc32Accumulate(0, check, 9), 0x2DFD2D88u);
    // With no data the start value comes back unchanged, here 0.
    EXPECT_EQ(ecosCrc32Accumulate(0, check, 0), 0u);
}

TEST(BootConfigLayout, ValueLengthByType)
{
    // The index is the type number. Types 0, 8 and 9 are unknown and give 0.
    const int expected[] = {0, 4, 4, 128, 512, 4, 8, 128, 0, 0};
    for (int type = 0; type < 10; ++type)
        EXPECT_EQ(_redBootCfg_getConfigLen(type), expected[type]) << type;
}

TEST_F(BootConfigTest, ItemsAreCopiedByType)
{
    int32_t word = 0;
    ASSERT_EQ(_redBootCfg_getConfig(kSerialNumberKey, &word), 0);
    EXPECT_EQ(word, 0x00010203);
    // Stored as the bytes 0, 0, 0, 1, most significant first, and returned as the host integer 1.
    ASSERT_EQ(_redBootCfg_getConfig("boot_script", &word), 0);
    EXPECT_EQ(word, 1);
    ASSERT_EQ(_redBootCfg_getConfig(kBurnTimeKey, &word), 0);
    // The stored 0xFFFFFFFE is read as a signed 32-bit value, hence -2.
    EXPECT_EQ(word, -2);

    uint8_t bytes[kMaxValueLength];
    ASSERT_EQ(_redBootCfg_getConfig("bootp_my_ip", bytes), 0);
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{192, 168, 0, 7})); // network order, as stored
    // The fill pattern makes an overrun visible: the type's value length is 8, but only 6 bytes
    // may be copied, so the seventh must still be 0xAA.
    std::memset(bytes, 0xAA, sizeof bytes);
    ASSERT_EQ(_redBootCfg_getConfig(kMacAddressKey, bytes), 0);
    EXPECT_EQ(Bytes(bytes, bytes + 7), (Bytes{0x02, 0x00, 0x00, 0x01, 0x02, 0x03, 0xAA}));

    char text[kMaxValueLength];
    ASSERT_EQ(_redBootCfg_getConfig("net_device", text), 0);
    EXPECT_STREQ(text, "eth0");
    // All 128 stored bytes are 'x'. The copy keeps 127 and uses the last place for the terminator.
    ASSERT_EQ(_redBootCfg_getConfig("full_text", text), 0);
    EXPECT_EQ(std::string(text), std::string(127, 'x')); // cut to fit the field

    std::memset(bytes, 0xAA, sizeof bytes);
    ASSERT_EQ(_redBootCfg_getConfig("odd_item", bytes), 0); // found, nothing to copy
    EXPECT_EQ(bytes[0], 0xAA);
}

TEST_F(BootConfigTest, MissingItemsAndArguments)
{
    // Serves both as output for the reads and as input for the writes; it must still be 5 after
    // the failures.
    int32_t word = 5;
    const struct {
        const char* name;
        int expected;
    } cases[] = {{"mac", -3}, {"mac_addr2", -3}, {"", -3}, {"nothing", -3}, {nullptr, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "null");
        EXPECT_EQ(_redBootCfg_getConfig(c.name, &word), c.expected);
        // A missing item is -3 when reading but -4 when writing, since -3 means a failed flash
        // operation there. A null argument is -1 in both.
        EXPECT_EQ(_redBootCfg_setConfig(c.name, &word), c.expected == -3 ? -4 : -1);
    }
    EXPECT_EQ(_redBootCfg_getConfig(kMpFlagKey, nullptr), -1);
    EXPECT_EQ(word, 5);

    // A block without items still has a valid length and checksum, so the error is a missing item
    // and not an unreadable block (-2).
    writeBlock(BootBlockImage().bytes()); // no items at all
    EXPECT_EQ(_redBootCfg_getConfig(kMpFlagKey, &word), -3);
    EXPECT_EQ(_redBootCfg_setConfig(kMpFlagKey, &word), -4);

    unlink(root.file(kNode).c_str());
    uint8_t buffer[kSize];
    // Only the direct block read tells a device that cannot be opened (-1) from a bad block; the
    // item functions report both as -2.
    EXPECT_EQ(_redBootCfg_initConfig(buffer), -1);
    EXPECT_EQ(_redBootCfg_getConfig(kMpFlagKey, &word), -2);
    EXPECT_EQ(_redBootCfg_setConfig(kMpFlagKey, &word), -2);
    EXPECT_EQ(word, 5);
}

TEST_F(BootConfigTest, CachedIdentityItems)
{
    // A local object starts empty, whereas the process-wide cache could carry values over from one
    // test to the next.
    BootIdentityCache cache;
    uint16_t serial = 0;
    ASSERT_EQ(cache.serialNumber(&serial), 0);
    // The item holds 0x00010203 and only its low 16 bits are returned.
    EXPECT_EQ(serial, 0x0203);
    unsigned char mac[6] = {};
    ASSERT_EQ(cache.macAddress(mac), 0);
    EXPECT_EQ(std::memcmp(mac, kMac, 6), 0);
    int32_t bios = 0;
    ASSERT_EQ(cache.biosVersion(&bios), 0);
    EXPECT_EQ(bios, 0x01020300);

    // Read once, then kept: a change behind the cache's back is not seen...
    int32_t flag = 0;
    ASSERT_EQ(cache.mpFlag(&flag), 0);
    EXPECT_EQ(flag, 1);
    int32_t other = 9;
    // Goes straight to the block and bypasses the cache, so the block now holds 9 while the cached
    // value stays 1.
    ASSERT_EQ(_redBootCfg_setConfig(kMpFlagKey, &other), 0);
    ASSERT_EQ(cache.mpFlag(&flag), 0);
    EXPECT_EQ(flag, 1);
    // ...but the cache's own write drops the item.
    ASSERT_EQ(cache.setMpFlag(7), 0);
    ASSERT_EQ(cache.mpFlag(&flag), 0);
    EXPECT_EQ(flag, 7);
    ASSERT_EQ(cache.setBurnTime(1234), 0);
    int32_t burn = 0;
    ASSERT_EQ(cache.burnTime(&burn), 0);
    EXPECT_EQ(burn, 1234);
}

TEST_F(BootConfigTest, CachedItemsOfAnotherTypeAreRefused)
{
    BootBlockImage image;
    // The stored type decides how much is copied. A text value is 128 bytes long, while the caller
    // of macAddress supplies room for six, so the type has to be checked before anything reaches
    // the output.
    ASSERT_TRUE(image.addItem(kString, kMacAddressKey, {'0', '2', ':', '0', '0'}));
    ASSERT_TRUE(image.addItem(kEthernetAddress, kSerialNumberKey, {1, 2, 3, 4, 5, 6}));
    writeBlock(image.bytes());
    BootIdentityCache cache;
    unsigned char mac[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(cache.macAddress(mac), -3);
    EXPECT_EQ(mac[0], 9);
    uint16_t serial = 5;
    EXPECT_EQ(cache.serialNumber(&serial), -3);
    EXPECT_EQ(serial, 5);
}

TEST_F(BootConfigTest, RewriteChangesOnlyTheItemAndTheChecksum)
{
    Bytes before = block();
    BootIdentityCache cache;
    // Each byte differs from the stored 00 00 00 01, so a correct rewrite changes exactly four
    // bytes.
    ASSERT_EQ(cache.setMpFlag(0x11223344), 0);
    Bytes after = block();
    ASSERT_EQ(after.size(), kSize);

    EXPECT_EQ(loadBe32(&after[kChecksumOffset]), checksum(after.data()));
    size_t differing = 0;
    // Stops before the checksum, which is expected to change with the value.
    for (size_t i = 0; i < kChecksumOffset; ++i)
        differing += before[i] != after[i];
    EXPECT_EQ(differing, 4u); // the four value bytes of mp_flag
    int32_t flag = 0;
    ASSERT_EQ(_redBootCfg_getConfig(kMpFlagKey, &flag), 0);
    EXPECT_EQ(flag, 0x11223344);

    char text[kMaxValueLength];
    ASSERT_EQ(_redBootCfg_setConfig("net_device", "eth1"), 0);
    ASSERT_EQ(_redBootCfg_getConfig("net_device", text), 0);
    EXPECT_STREQ(text, "eth1");
}

TEST_F(BootConfigTest, RewriteOfAPartitionImageKeepsItsTailAndMode)
{
    Bytes image = standardBlock();
    // The length is not a multiple of 8192 and one byte differs from the 0xFF fill, so a tail that
    // was cut, padded or refilled would be noticed.
    Bytes tail(3 * 8192 + 100, 0xFF);
    tail[5] = 0x42;
    image.insert(image.end(), tail.begin(), tail.end());
    writeBlock(image);
    // A restrictive mode shows whether the rewrite keeps the file's permissions instead of
    // applying default ones.
    chmod(root.file(kNode).c_str(), 0600);

    int32_t flag = 3;
    ASSERT_EQ(_redBootCfg_setConfig(kMpFlagKey, &flag), 0);
    Bytes after = block();
    ASSERT_EQ(after.size(), image.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), after.begin() + kSize));
    struct stat st;
    ASSERT_EQ(stat(root.file(kNode).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.file("/dev")))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u); // no temporary left behind
}

TEST_F(BootConfigTest, CorruptBlocksAreNotTrusted)
{
    const struct {
        const char* name;
        std::function<void(Bytes&)> corrupt;
    } cases[] = {
        {"checksum", [](Bytes& b) { b[100] ^= 0x01; }},
        {"length field",
         [](Bytes& b) {
             // The checksum is recomputed after the length is changed, so only the length check
             // can reject this block.
             storeBe32(&b[kLengthOffset], 4096);
             storeBe32(&b[kChecksumOffset], checksum(b.data()));
         }},
        {"short block", [](Bytes& b) { b.resize(kSize - 1); }},
        {"erased flash", [](Bytes& b) { std::fill(b.begin(), b.end(), 0xFF); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = standardBlock();
        c.corrupt(bad);
        writeBlock(bad);
        uint8_t buffer[kSize];
        int32_t word = 5;
        EXPECT_EQ(_redBootCfg_initConfig(buffer), -2);
        EXPECT_EQ(_redBootCfg_getConfig(kSerialNumberKey, &word), -2);
        EXPECT_EQ(_redBootCfg_setConfig(kMpFlagKey, &word), -2);
        EXPECT_EQ(word, 5);
        // A refused write must leave the file as it was. Storing a fresh checksum over damaged
        // content would make the block look valid.
        EXPECT_EQ(block(), bad); // never re-signed
        BootIdentityCache cache;
        uint16_t serial = 0;
        EXPECT_EQ(cache.serialNumber(&serial), -2);
    }
}

TEST_F(BootConfigTest, WalkStopsAtItemsRunningPastTheBlock)
{
    // Items of an unknown type with the longest keys step 514 bytes each; the last
    // one, a script item, claims 512 value bytes beyond the items area.
    Bytes b = BootBlockImage().bytes();
    // Each step is 4 header bytes plus two lengths of 255, with no value. Fifteen steps cover 7710
    // bytes, and the last item's value would start another 514 further on, at 8224 past the items
    // offset, beyond the 8192-byte block.
    size_t offset = kItemsOffset;
    for (int i = 0; i < 15; ++i, offset += 514) {
        b[offset] = 9;
        b[offset + 1] = 255;
        b[offset + 3] = 255;
        b[offset + 4] = 'a';
    }
    b[offset] = kScript;
    b[offset + 1] = 255;
    b[offset + 3] = 255;
    std::memcpy(&b[offset + 4], "big", 4);
    // Needed so that the block is accepted and the walk itself is what gets tested.
    storeBe32(&b[kChecksumOffset], checksum(b.data()));
    writeBlock(b);

    char value[kMaxValueLength];
    EXPECT_EQ(_redBootCfg_getConfig("big", value), -3);
    EXPECT_EQ(_redBootCfg_setConfig("big", "x"), -4);
    // The walk stops at the first match and never gets as far as the overlong item.
    EXPECT_EQ(_redBootCfg_getConfig("a", value), 0); // the first item is still found
}

} // namespace
