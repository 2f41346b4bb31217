/*
 * Runs the boardimage program as a child process and reads its output back through the device's
 * own access functions, so the writer and the readers are checked against each other. Each test
 * has its own root and its own BootIdentityCache, since a cache keeps a value once read and would
 * carry it over to another board.
 */
#include "board_eeprom.h"
#include "child_process.h"
#include "boot_block_layout.h"
#include "boot_config.h"
#include "digital_io.h"
#include "temp_device_root.h"
#include "video_decoder.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The program path goes in front as the first argument. The exit status is returned: 0 for
// success, 2 for bad arguments.
int runBoardImage(std::vector<std::string> args)
{
    args.insert(args.begin(), BOARDIMAGE_PATH);
    return testsupport::runChild(args, std::chrono::seconds(10)).status;
}

TEST(BoardImage, DefaultBoardIsUsable)
{
    TempDeviceRoot root;
    ASSERT_EQ(runBoardImage({root.path()}), 0);

    BootIdentityCache cache;
    uint16_t serial = 0;
    ASSERT_EQ(cache.serialNumber(&serial), 0);
    EXPECT_EQ(serial, 1);
    int32_t flag = -1;
    ASSERT_EQ(cache.mpFlag(&flag), 0);
    char model[61];
    ASSERT_EQ(eeprom_getModelName(model), 0);
    EXPECT_STREQ(model, "Q8");
    int32_t memory = -1;
    ASSERT_EQ(eeprom_getMemorySize(&memory), 0);
    EXPECT_EQ(memory, 0);

    int sync = 0, format = -1;
    ASSERT_EQ(adv7180_get_video_sync(&sync), 0);
    ASSERT_EQ(adv7180_get_input_format(&format), 0);
    EXPECT_EQ(sync, 1);
    EXPECT_EQ(format, 0);
    unsigned char saturation = 0;
    ASSERT_EQ(adv7180_get_saturation(&saturation), 0);
    EXPECT_EQ(saturation, 0x80);

    unsigned int outputs = 0;
    ASSERT_EQ(ioc_all_do_read(&outputs), 0);
    EXPECT_EQ(outputs, 0xFFFFu); // every LED off
    ioc_led_ptz_seton();
    ASSERT_EQ(ioc_all_do_read(&outputs), 0);
    // The LED is active low: switching it on clears bit 14, taking 0xFFFF to 0xBFFF.
    EXPECT_EQ(outputs, 0xBFFFu);
}

TEST(BoardImage, IdentityFromOptions)
{
    TempDeviceRoot root;
    // The MAC mixes upper and lower case hex digits to show that both are accepted.
    ASSERT_EQ(runBoardImage({"--serial", "42", "--mac", "00:11:22:aa:BB:cc", "--model", "X9", "--description",
                             "Test encoder", root.path()}),
              0);
    BootIdentityCache cache;
    uint16_t serial = 0;
    ASSERT_EQ(cache.serialNumber(&serial), 0);
    EXPECT_EQ(serial, 42);
    unsigned char mac[6];
    ASSERT_EQ(cache.macAddress(mac), 0);
    const unsigned char expectedMac[6] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(std::memcmp(mac, expectedMac, 6), 0);
    char text[61];
    ASSERT_EQ(eeprom_getModelName(text), 0);
    EXPECT_STREQ(text, "X9");
    ASSERT_EQ(eeprom_getModelDesc(text), 0);
    EXPECT_STREQ(text, "Test encoder");
}

TEST(BoardImage, BadArgumentsWriteNothing)
{
    TempDeviceRoot root;
    // Each case breaks one rule: no root, a serial above 65535, a negative one, a MAC too short
    // and one too long, a 61-character model, an unknown option, and two roots.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--serial", "70000", root.path()},
        {"--serial", "-1", root.path()},
        {"--mac", "00:11:22", root.path()},
        {"--mac", "00:11:22:33:44:55:66", root.path()},
        {"--model", std::string(61, 'm'), root.path()},
        {"--colour", "red", root.path()},
        {root.path(), root.path()},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
        EXPECT_EQ(runBoardImage(args), 2);
        // All arguments are parsed before anything is written, so even the boot block must be
        // absent.
        EXPECT_FALSE(root.exists(bootblock::kNode));
    }
}

} // namespace
