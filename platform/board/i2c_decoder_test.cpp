/*
 * Exercises the bus and decoder functions against a simulated board whose state lives in files
 * under a temporary device root. The fixture seeds the decoder state, the multiplexer node and the
 * EEPROM image; a test then calls the public functions and reloads the simulated state to see what
 * really changed. Many checks compare a whole state or image rather than one value, so a stray
 * write elsewhere also fails the test. Error paths are provoked by bad arguments, an unused
 * address, a damaged state file or a deleted node.
 */
#include "board_node.h"
#include "board_requests.h"
#include "board_sim.h"
#include "i2c_bus.h"
#include "temp_device_root.h"
#include "video_decoder.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace board;

class I2cDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        boardsim::DecoderState state{};
        // Register r is seeded with r ^ 0x5A in bank 0 and r ^ 0xA5 in bank 1, so the banks differ
        // at each index: register 0x40 holds 0x1A in one and 0xE5 in the other. An access to the
        // wrong bank or register therefore shows up as a wrong value.
        for (int bank = 0; bank < 2; ++bank)
            for (int r = 0; r < boardsim::kDecoderBankSize; ++r)
                state.bank[bank][r] = static_cast<uint8_t>(r ^ (bank ? 0xA5 : 0x5A));
        state.saturation = 0x80;
        ASSERT_TRUE(boardsim::storeDecoder(state));
        // The node is an empty file: it has to exist so that it can be opened, and
        // UnansweredTransfersFail deletes it to make opening fail.
        root.writeFile(kI2cMuxNode, "");
        root.writeFile(kEepromNode, std::string(boardsim::kEepromImageSize, '\xFF'));
    }

    // Uses EXPECT_TRUE because ASSERT_TRUE needs a function that returns void; a failed load is
    // recorded and the test carries on.
    boardsim::DecoderState decoder()
    {
        boardsim::DecoderState state{};
        EXPECT_TRUE(boardsim::loadDecoder(state));
        return state;
    }

    // Loads, changes one byte of bank 0 and stores again, so the other registers and the
    // saturation keep their values.
    void setRegister(uint8_t reg, uint8_t value)
    {
        boardsim::DecoderState state = decoder();
        state.bank[0][reg] = value;
        ASSERT_TRUE(boardsim::storeDecoder(state));
    }

    TempDeviceRoot root;
};

TEST_F(I2cDecoderTest, PictureSettersWriteTheirRegisterOnly)
{
    const struct {
        const char* name;
        std::function<int(unsigned char)> set;
        std::function<int(unsigned char*)> get;
        uint8_t reg;
    } setters[] = {
        {"contrast", adv7180_set_contract, adv7180_get_contract, 0x08},
        {"brightness", adv7180_set_brightness, adv7180_get_brightness, 0x0A},
        {"hue", adv7180_set_hue, adv7180_get_hue, 0x0B},
    };
    for (const auto& s : setters) {
        SCOPED_TRACE(s.name);
        // The expected state is the current one with a single byte changed, taken afresh in each
        // round because earlier setters have already left their mark.
        boardsim::DecoderState expected = decoder();
        expected.bank[0][s.reg] = 0xCE; // e.g. brightness -2 as a signed byte
        ASSERT_EQ(s.set(0xCE), 0);
        boardsim::DecoderState after = decoder();
        EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0);
        unsigned char readBack = 0;
        ASSERT_EQ(s.get(&readBack), 0);
        EXPECT_EQ(readBack, 0xCE);
    }
}

TEST_F(I2cDecoderTest, SaturationGoesThroughTheDecoderDriver)
{
    boardsim::DecoderState before = decoder();
    ASSERT_EQ(adv7180_set_saturation(253), 0);
    boardsim::DecoderState after = decoder();
    EXPECT_EQ(after.saturation, 253u);
    // Saturation is held apart from the register banks, so setting it must leave both banks as
    // they were.
    EXPECT_EQ(std::memcmp(after.bank, before.bank, sizeof after.bank), 0);
    unsigned char value = 0;
    ASSERT_EQ(adv7180_get_saturation(&value), 0);
    EXPECT_EQ(value, 253);
}

TEST_F(I2cDecoderTest, InputFormatSelection)
{
    const struct {
        int format;
        uint8_t control;
    } cases[] = {{0, 0x40}, {1, 0x80}, {2, 0x00}, {3, 0x00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // 0x55 differs from each control value in the table, so a setter that reports success
        // without writing is caught, even for formats 2 and 3, which share 0x00.
        setRegister(kDecoderInputControl, 0x55);
        ASSERT_EQ(adv7180_set_input_format(c.format), 0);
        EXPECT_EQ(decoder().bank[0][kDecoderInputControl], c.control);
    }

    setRegister(kDecoderInputControl, 0x55);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(adv7180_set_input_format(7), -1);
    fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "unknown value: 07\n");
    EXPECT_EQ(decoder().bank[0][kDecoderInputControl], 0x55);
}

TEST_F(I2cDecoderTest, StatusRegisterGivesFormatAndSync)
{
    // Bit 0 is the sync flag and bits 1 to 3 the detected format. 0x09 has format bits 4 and sync
    // 1, giving format 1; 0x0F has format bits 7, giving 2; 0xF1 shows that the upper four bits
    // are ignored.
    const struct {
        uint8_t status;
        int format;
        int sync;
    } cases[] = {{0x01, 0, 1}, {0x00, 0, 0}, {0x08, 1, 0}, {0x09, 1, 1}, {0x02, 2, 0}, {0x0F, 2, 1}, {0xF1, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        setRegister(kDecoderStatus, c.status);
        int format = -1, sync = -1;
        ASSERT_EQ(adv7180_get_input_format(&format), 0);
        ASSERT_EQ(adv7180_get_video_sync(&sync), 0);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(sync, c.sync);
    }
}

TEST_F(I2cDecoderTest, BankedAccessReachesEachBank)
{
    boardsim::DecoderState expected = decoder();
    expected.bank[1][0x40] = 0x77;
    expected.bank[0][0x41] = 0x66;
    ASSERT_EQ(adv7180_banked_write(1, 0x40, 0x77), 0);
    ASSERT_EQ(adv7180_banked_write(0, 0x41, 0x66), 0);
    boardsim::DecoderState after = decoder();
    EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0);

    unsigned char value = 0;
    ASSERT_EQ(adv7180_banked_read(1, 0x40, &value), 0);
    EXPECT_EQ(value, 0x77);
    // Register 0x40 was written in bank 1, so bank 0 must still return its seed, 0x1A.
    ASSERT_EQ(adv7180_banked_read(0, 0x40, &value), 0);
    EXPECT_EQ(value, 0x40 ^ 0x5A);
    EXPECT_EQ(adv7180_banked_read(2, 0x40, &value), -1);
    EXPECT_EQ(adv7180_banked_write(-1, 0x40, 1), -1);
}

TEST_F(I2cDecoderTest, BlockTransfersAndTheirLimits)
{
    unsigned char data[20];
    for (int i = 0; i < 20; ++i)
        data[i] = static_cast<unsigned char>(0x30 + i);
    ASSERT_EQ(eeprom_write(0x24, 20, data), 0);
    std::string image = root.readFile(kEepromNode);
    EXPECT_EQ(image.substr(0x24, 20), std::string(reinterpret_cast<char*>(data), 20));
    // The block covers 0x24 to 0x37; the byte at 0x38 must still be 0xFF, which proves the write
    // stopped after 20 bytes.
    EXPECT_EQ(image.substr(0x24 + 20, 1), "\xFF");

    unsigned char back[20] = {};
    ASSERT_EQ(eeprom_read(0x24, 20, back), 0);
    EXPECT_EQ(std::memcmp(back, data, 20), 0);

    // The EEPROM driver's own read request sees the same chip.
    EepromRequest request{};
    request.count = 20;
    request.address = 0x24;
    ASSERT_EQ(boardRequest(kEepromNode, kEepromReadRequest, &request), 0);
    EXPECT_EQ(std::memcmp(request.data, data, 20), 0);

    unsigned char pairs[] = {0x08, 0x11, 0x0B, 0x22};
    ASSERT_EQ(i2c_safe_block_random_write(kDecoderBus, kDecoderAddress, sizeof pairs, pairs), 0);
    // The query names the registers in a different order from the write and adds 0x0A, which was
    // not written. Each answer must land beside its own register number, and 0x0A must give its
    // seed, 0x50.
    unsigned char query[] = {0x0B, 0, 0x08, 0, 0x0A, 0};
    ASSERT_EQ(i2c_safe_block_random_read(kDecoderBus, kDecoderAddress, sizeof query, query), 0);
    EXPECT_EQ(query[1], 0x22);
    EXPECT_EQ(query[3], 0x11);
    EXPECT_EQ(query[5], 0x0A ^ 0x5A);

    // Limits from both sides: 21 bytes and 42 / 2 = 21 pairs are one too many, while count 0 and
    // length 1 (half a pair) are too few. The final image comparison shows that the refused EEPROM
    // calls changed nothing.
    unsigned char big[42] = {};
    EXPECT_EQ(eeprom_read(0, 21, big), -1);
    EXPECT_EQ(eeprom_write(0, 0, big), -1);
    EXPECT_EQ(i2c_safe_block_random_write(kDecoderBus, kDecoderAddress, 42, big), -1);
    EXPECT_EQ(i2c_safe_block_random_read(kDecoderBus, kDecoderAddress, 1, big), -1);
    EXPECT_EQ(root.readFile(kEepromNode), image);
}

TEST_F(I2cDecoderTest, UnansweredTransfersFail)
{
    // The value 9 is a marker: it must survive each failed read below, showing that outputs are
    // not touched on failure.
    unsigned char value = 9;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(i2c_safe_read(kDecoderBus, 0x22, 0x00, &value), -1); // nobody at 0x22
    fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "i2c read failed\n");

    root.writeFile(kDecoderNode, "short"); // a decoder state of the wrong length is not used
    EXPECT_EQ(adv7180_get_hue(&value), -1);
    EXPECT_EQ(adv7180_set_hue(1), -1);
    EXPECT_EQ(adv7180_get_saturation(&value), -1);
    EXPECT_EQ(root.readFile(kDecoderNode), "short");

    // With the node gone the open itself fails, so two messages appear in order: one from the
    // request helper, then one from i2c_safe_write.
    unlink(root.file(kI2cMuxNode).c_str());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(i2c_safe_write(kEepromBus, kEepromAddress, 0, 1), -1);
    fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "open i2c device error\ni2c write failed\n");
    EXPECT_EQ(value, 9);
}

// Compares the record's raw bytes: four for the bus selector, most significant first (0x00090000),
// then device, direction, register and data. No simulated board is needed, hence no fixture.
TEST(I2cRecords, BusSelectorTravelsBigEndian)
{
    I2cTransfer t{};
    t.bus = kEepromBus;
    t.device = kEepromAddress;
    t.direction = kI2cRead;
    t.reg = 0xD8;
    const uint8_t expected[8] = {0x00, 0x09, 0x00, 0x00, 0x50, 0x01, 0xD8, 0x00};
    EXPECT_EQ(std::memcmp(&t, expected, sizeof expected), 0);
}

} // namespace
