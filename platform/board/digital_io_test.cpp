#include "board_sim.h"
#include "digital_io.h"
#include "temp_device_root.h"

#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class DigitalIoTest : public ::testing::Test {
protected:
    void SetUp() override { setBoard(0, 0); }

    void setBoard(uint32_t outputs, uint32_t inputs)
    {
        boardsim::DigitalIoState state{};
        state.outputWord = outputs;
        state.inputWord = inputs;
        state.kernelVersion = 0x02060010;
        state.firmwareVersion = 0x01000001;
        ASSERT_TRUE(boardsim::storeDigitalIo(state));
    }

    uint32_t outputs()
    {
        boardsim::DigitalIoState state{};
        EXPECT_TRUE(boardsim::loadDigitalIo(state));
        return state.outputWord;
    }

    TempDeviceRoot root;
};

struct OutputCase {
    const char* name;
    uint32_t before;
    std::function<int()> change;
    uint32_t after;
};

int ptzOn() { ioc_led_ptz_seton(); return 0; }
int ptzOff() { ioc_led_ptz_setoff(); return 0; }

TEST_F(DigitalIoTest, OutputChangesTouchOnlyTheirBits)
{
    const OutputCase cases[] = {
        {"output LED 0 on", 0x0000, [] { return ioc_led_do_sethigh(0); }, 0x0200},
        {"output LED 1 on", 0x0000, [] { return ioc_led_do_sethigh(1); }, 0x0400},
        {"output LED 1 off", 0xFFFF, [] { return ioc_led_do_setlow(1); }, 0xFBFF},
        {"highest output LED", 0x0000, [] { return ioc_led_do_sethigh(22); }, 0x80000000},
        {"fault LED on", 0xFFFF, [] { return ioc_led_fault_seton(); }, 0xF7FF},
        {"fault LED off", 0xF7FF, [] { return ioc_led_fault_setoff(); }, 0xFFFF},
        {"PTZ LED on", 0xFFFF, ptzOn, 0xBFFF},
        {"PTZ LED off", 0xBFFF, ptzOff, 0xFFFF},
        {"debug LEDs from zero", 0x0000, [] { return ioc_led_debug_set(0xA); }, 0x00A0},
        {"debug LEDs keep the value's low nibble", 0xFF0F, [] { return ioc_led_debug_set(0x15); }, 0xFF5F},
        {"board id 1", 0x0000, [] { return ioc_board_idsel(1); }, 0xC001},
        {"board id 15", 0x0000, [] { return ioc_board_idsel(15); }, 0x4003},
        {"board id 0 keeps other lines", 0x0F00, [] { return ioc_board_idsel(0); }, 0xCF02},
        {"serial mode 1", 0x0000, [] { return ioc_set_uart_mode(1); }, 0x000C},
        {"serial mode 2", 0x0000, [] { return ioc_set_uart_mode(2); }, 0x000A},
        {"serial mode 3", 0xFFFF, [] { return ioc_set_uart_mode(3); }, 0xFFF7},
        {"whole word", 0x1234, [] { return ioc_all_do_write(0xA5A5); }, 0xA5A5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setBoard(c.before, 0);
        EXPECT_EQ(c.change(), 0);
        EXPECT_EQ(outputs(), c.after);
    }
}

TEST_F(DigitalIoTest, OutOfRangeLinesAreRefusedWithoutAWrite)
{
    const OutputCase cases[] = {
        {"output LED past bit 31", 0x1234, [] { return ioc_led_do_sethigh(23); }, 0x1234},
        {"negative output LED", 0x1234, [] { return ioc_led_do_setlow(-1); }, 0x1234},
        {"board id 32", 0x1234, [] { return ioc_board_idsel(32); }, 0x1234},
        {"negative serial mode", 0x1234, [] { return ioc_set_uart_mode(-1); }, 0x1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setBoard(c.before, 0);
        EXPECT_EQ(c.change(), -1);
        EXPECT_EQ(outputs(), c.after);
    }
    int bit = 7;
    EXPECT_EQ(ioc_di_get(24, &bit), -1);
    EXPECT_EQ(ioc_pwr_get(-3, &bit), -1);
    EXPECT_EQ(bit, 7);
}

TEST_F(DigitalIoTest, SerialModeIsReadFromTheModeLines)
{
    const struct {
        uint32_t word;
        int mode;
    } cases[] = {{0x000C, 1}, {0x000A, 2}, {0x0006, 3}, {0xFFFC, 1}, {0x000E, 0}, {0x0000, 0}, {0x0008, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        setBoard(c.word, 0);
        int mode = -1;
        ASSERT_EQ(ioc_get_uart_mode(&mode), 0);
        EXPECT_EQ(mode, c.mode);
    }
}

TEST_F(DigitalIoTest, InputsStartAtBitEight)
{
    setBoard(0, 0x0000'0500 | 0xFF);  // inputs 0 and 2 (power input 0); low byte is not inputs
    unsigned int all = 0;
    ASSERT_EQ(ioc_all_di_read(&all), 0);
    EXPECT_EQ(all, 0x05u);
    const struct {
        std::function<int(int*)> read;
        int expected;
    } bits[] = {
        {[](int* v) { return ioc_di_get(0, v); }, 1},
        {[](int* v) { return ioc_di_get(1, v); }, 0},
        {[](int* v) { return ioc_pwr_get(0, v); }, 1},
        {[](int* v) { return ioc_pwr_get(1, v); }, 0},
    };
    for (const auto& b : bits) {
        int v = -1;
        ASSERT_EQ(b.read(&v), 0);
        EXPECT_EQ(v, b.expected);
    }
}

TEST_F(DigitalIoTest, SystemLedAndVersionWords)
{
    ASSERT_EQ(ioc_sysled_set_blink(3), 0);
    unsigned int mode = 0;
    ASSERT_EQ(ioc_sysled_get_blink(&mode), 0);
    EXPECT_EQ(mode, 3u);
    EXPECT_EQ(outputs(), 0u);  // the blink mode is not an output line

    unsigned int kernel = 0, firmware = 0;
    ASSERT_EQ(ioc_get_kernel_ver(&kernel), 0);
    ASSERT_EQ(ioc_get_firmware_ver(&firmware), 0);
    EXPECT_EQ(kernel, 0x02060010u);
    EXPECT_EQ(firmware, 0x01000001u);
}

int openDescriptors()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n;
}

TEST_F(DigitalIoTest, FailuresReturnMinusOneAndLeaveNothingOpen)
{
    unsigned int word = 77;
    int before = openDescriptors();

    root.writeFile("/dev/dumbio", "short");  // a state of the wrong length is not used
    EXPECT_EQ(ioc_all_do_read(&word), -1);
    EXPECT_EQ(ioc_led_do_sethigh(0), -1);
    EXPECT_EQ(root.readFile("/dev/dumbio"), "short");

    unlink(root.file("/dev/dumbio").c_str());  // no driver at all: -1, the process goes on
    EXPECT_EQ(ioc_all_do_read(&word), -1);
    EXPECT_EQ(ioc_led_fault_seton(), -1);
    EXPECT_EQ(word, 77u);
    EXPECT_EQ(openDescriptors(), before);

    setBoard(0x1, 0);  // the next call opens the driver again
    ASSERT_EQ(ioc_all_do_read(&word), 0);
    EXPECT_EQ(word, 0x1u);
}

// Two processes each flip their own output LED many times; with the output word
// unguarded one process's write-back of a stale word would undo the other's bit.
TEST_F(DigitalIoTest, ConcurrentChangesFromTwoProcessesLoseNoBit)
{
    constexpr int kRounds = 1500;
    auto flipper = [](int led) {
        const unsigned int mask = 1u << (9 + led);
        for (int i = 0; i < kRounds; ++i) {
            unsigned int word = 0;
            if (ioc_led_do_sethigh(led) != 0 || ioc_all_do_read(&word) != 0)
                _exit(2);
            if (!(word & mask))
                _exit(1);
            if (ioc_led_do_setlow(led) != 0 || ioc_all_do_read(&word) != 0)
                _exit(2);
            if (word & mask)
                _exit(1);
        }
        _exit(ioc_led_do_sethigh(led) == 0 ? 0 : 2);
    };
    pid_t children[2];
    for (int led = 0; led < 2; ++led) {
        children[led] = fork();
        ASSERT_GE(children[led], 0);
        if (children[led] == 0)
            flipper(led);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a bit was lost, 2: a call failed";
    }
    EXPECT_EQ(outputs(), 0x0600u);
}

} // namespace
