/*
 * Puts an EEPROM image in place of the device node under a temporary root and reads it back
 * through the public getters. One test covers good fields, the other both failure paths with their
 * messages and untouched outputs.
 */
#include "board_eeprom.h"
#include "board_requests.h"
#include "board_sim.h"
#include "boot_block_image.h"
#include "temp_device_root.h"

#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace eepromfields;

class BoardEepromTest : public ::testing::Test {
protected:
    TempDeviceRoot root;
};

TEST_F(BoardEepromTest, IdentityFields)
{
    std::string sixty(60, 'M'); // fills the field: no terminator in the EEPROM
    root.writeFile(board::kEepromNode, eepromImage(sixty, "Nuvra Q8 Video Encoder", "host", 1));

    char out[64];
    // The fill makes an overrun visible: 60 characters and the terminator take out[0] to out[60],
    // so out[61] must still be 0xAA.
    std::memset(out, 0xAA, sizeof out);
    ASSERT_EQ(eeprom_getModelName(out), 0);
    EXPECT_EQ(std::string(out), sixty);
    EXPECT_EQ(static_cast<unsigned char>(out[61]), 0xAA);

    ASSERT_EQ(eeprom_getModelDesc(out), 0);
    EXPECT_STREQ(out, "Nuvra Q8 Video Encoder");
    int32_t memory = -1;
    ASSERT_EQ(eeprom_getMemorySize(&memory), 0);
    EXPECT_EQ(memory, 1);
}

TEST_F(BoardEepromTest, ImageOfTheWrongLengthIsRefused)
{
    std::string image = eepromImage("Q8", "desc", "host", 0);
    // One byte short, the node still opens but the read request fails, hence the request message
    // twice below.
    root.writeFile(board::kEepromNode, image.substr(0, image.size() - 1));
    char out[61] = "untouched";
    int32_t memory = 7;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(eeprom_getModelName(out), -1);
    EXPECT_EQ(eeprom_getMemorySize(&memory), -1);
    fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "iotcl error\niotcl error\n");

    // Without the node the open itself fails, which gives the other message.
    unlink(root.file(board::kEepromNode).c_str());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(eeprom_getModelDesc(out), -1);
    fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "open device file error\n");
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(memory, 7);
}

} // namespace
