/*
 * Checks the digital line functions and the raw driver requests against a simulated board, whose
 * state is a file in a temporary device root. Tests store a known state, make the calls, then
 * compare the returned values or the state loaded back from the file. Two tests also fork: one
 * runs competing writers, the other runs the boardio tool. All these processes reach the same
 * state file, so the parent can see what a child changed.
 */
#include "board_node.h"
#include "board_requests.h"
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
    // The root member is built before SetUp runs, so the state file has a device root to go to,
    // and each test starts with all lines at 0.
    void SetUp() override { setBoard(0, 0); }

    // Replaces the whole state, so the relays, switches and blink mode go back to 0 as well. A
    // failed ASSERT leaves only this helper; the calling test goes on.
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

// The PTZ functions return nothing, so these wrappers supply the 0 that the table expects, and
// only the output word shows whether the change worked.
int ptzOn()
{
    ioc_led_ptz_seton();
    return 0;
}
int ptzOff()
{
    ioc_led_ptz_setoff();
    return 0;
}

TEST_F(DigitalIoTest, OutputChangesTouchOnlyTheirBits)
{
    // Rows that light an active-low LED start from ones, so the cleared bit shows. Board id 0
    // starts from 0x0F00: raising the id lines gives 0xCF03, and clearing bit 0 leaves 0xCF02 with
    // the other lines kept.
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
    // Output LEDs start at bit 9, so LED 23 would be bit 32, past the word. LED -1 would be bit 8,
    // which is a valid bit, so the sign has to be checked separately.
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
    // The 7 shows that refused reads leave the output argument alone. Input 24 would sit at raw
    // bit 32.
    int bit = 7;
    EXPECT_EQ(ioc_di_get(24, &bit), -1);
    EXPECT_EQ(ioc_pwr_get(-3, &bit), -1);
    EXPECT_EQ(bit, 7);
}

TEST_F(DigitalIoTest, SerialModeIsReadFromTheModeLines)
{
    // Only bits 1 to 3 count, so 0xFFFC reads as 0x000C and gives mode 1. 0x000E has no line low
    // and 0x0008 has two low, so both give 0.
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
    setBoard(0, 0x0000'0500 | 0xFF); // inputs 0 and 2 (power input 0); low byte is not inputs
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
        // Starting at -1 tells a read of 0 apart from a call that did not write its result.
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
    EXPECT_EQ(outputs(), 0u); // the blink mode is not an output line

    unsigned int kernel = 0, firmware = 0;
    ASSERT_EQ(ioc_get_kernel_ver(&kernel), 0);
    ASSERT_EQ(ioc_get_firmware_ver(&firmware), 0);
    EXPECT_EQ(kernel, 0x02060010u);
    EXPECT_EQ(firmware, 0x01000001u);
}

int openDescriptors()
{
    // The count includes the dot entries and the descriptor opendir itself uses. They add the same
    // amount in each call, so two counts can still be compared.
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

    root.writeFile("/dev/dumbio", "short"); // a state of the wrong length is not used
    EXPECT_EQ(ioc_all_do_read(&word), -1);
    EXPECT_EQ(ioc_led_do_sethigh(0), -1);
    EXPECT_EQ(root.readFile("/dev/dumbio"), "short");

    unlink(root.file("/dev/dumbio").c_str()); // no driver at all: -1, the process goes on
    EXPECT_EQ(ioc_all_do_read(&word), -1);
    EXPECT_EQ(ioc_led_fault_seton(), -1);
    EXPECT_EQ(word, 77u);
    EXPECT_EQ(openDescriptors(), before);

    setBoard(0x1, 0); // the next call opens the driver again
    ASSERT_EQ(ioc_all_do_read(&word), 0);
    EXPECT_EQ(word, 0x1u);
}

// Two processes each flip their own output LED many times; with the output word
// unguarded one process's write-back of a stale word would undo the other's bit.
TEST_F(DigitalIoTest, ConcurrentChangesFromTwoProcessesLoseNoBit)
{
    constexpr int kRounds = 1500;
    auto flipper = [](int led) {
        // Only this child writes this bit, so a wrong value after its own write means that the
        // other process overwrote it.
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
        // The last call leaves the LED high for the parent's final check. _exit ends the child
        // without running exit handlers or flushing stdio buffers copied from the parent, and
        // keeps it from returning into the fork loop.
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
    // LED 0 is bit 9 and LED 1 is bit 10, so 0x0200 | 0x0400 must remain.
    EXPECT_EQ(outputs(), 0x0600u);
}

// The watcher's view of the lines: inputs and power lines as they stand, relays
// and the audio-test switch active low.
TEST_F(DigitalIoTest, WatchWordMirrorsTheLines)
{
    using namespace board;
    // An idle board does not read 0, because open relays and an inactive audio test read high. In
    // the last row relay 1 and the audio test are low, which leaves bit 28 for power 2 and bit 27
    // for the open relay 2.
    const struct {
        const char* name;
        std::function<void(boardsim::DigitalIoState&)> set;
        uint32_t expected;
    } cases[] = {
        {"all idle", [](auto&) {}, 1u << watchRelayBit(1) | 1u << watchRelayBit(2) | 1u << kWatchAudioTestBit},
        {"input 1 high", [](auto& s) { s.inputWord = boardsim::digitalInputBit(1); },
         1u << watchInputBit(1) | 1u << watchRelayBit(1) | 1u << watchRelayBit(2) | 1u << kWatchAudioTestBit},
        {"input 2 and power 1",
         [](auto& s) { s.inputWord = boardsim::digitalInputBit(2) | boardsim::powerInputBit(1); },
         1u << 31 | 1u << 29 | 1u << 26 | 1u << 27 | 1u << 25},
        {"power 2, relay 1 closed, audio test on",
         [](auto& s) {
             s.inputWord = boardsim::powerInputBit(2);
             s.relaysClosed = 1;
             s.switches = boardsim::kAudioTestActive;
         },
         1u << 28 | 1u << 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boardsim::DigitalIoState state{};
        c.set(state);
        ASSERT_TRUE(boardsim::storeDigitalIo(state));
        be32 word = 0;
        ASSERT_EQ(boardRequest(kDigitalIoNode, kDioReadWatchWord, &word), 0);
        EXPECT_EQ(uint32_t(word), c.expected);
    }
}

TEST_F(DigitalIoTest, RelaySwitchesAreReadBackAndReportedOnce)
{
    using namespace board;
    auto relay = [](unsigned long code, uint32_t line) {
        be32 word = line;
        return boardRequest(kDigitalIoNode, code, &word);
    };
    // Reading the watch word clears the relay-changed bits, so each call uses up the pending
    // reports. Keep the returned word when several bits of one report are to be checked.
    auto watch = [] {
        be32 word = 0;
        EXPECT_EQ(boardRequest(kDigitalIoNode, kDioReadWatchWord, &word), 0);
        return uint32_t(word);
    };
    const uint32_t changed1 = 1u << watchRelayChangedBit(1), changed2 = 1u << watchRelayChangedBit(2);

    ASSERT_EQ(relay(kDioRelayClose, kRelay1Line), 0);
    uint32_t word = watch();
    EXPECT_FALSE(word & 1u << watchRelayBit(1)) << "closed reads low";
    EXPECT_TRUE(word & changed1);
    EXPECT_FALSE(word & changed2);
    EXPECT_FALSE(watch() & changed1) << "a change is reported once";

    ASSERT_EQ(relay(kDioRelayClose, kRelay1Line), 0);
    EXPECT_FALSE(watch() & changed1) << "closing a closed relay changes nothing";

    // Both switches happen before one read, so that read has to report the two changes together.
    ASSERT_EQ(relay(kDioRelayOpen, kRelay1Line), 0);
    ASSERT_EQ(relay(kDioRelayClose, kRelay2Line), 0);
    word = watch();
    EXPECT_TRUE(word & 1u << watchRelayBit(1));
    EXPECT_FALSE(word & 1u << watchRelayBit(2));
    EXPECT_EQ(word & (changed1 | changed2), changed1 | changed2);

    boardsim::DigitalIoState state{};
    ASSERT_TRUE(boardsim::loadDigitalIo(state));
    EXPECT_EQ(uint32_t(state.relaysClosed), 0x2u);
    EXPECT_EQ(uint32_t(state.outputWord), 0u) << "relays are not LED lines";

    EXPECT_EQ(relay(kDioRelayClose, 7), -1) << "no relay on line 7";
    be32 start = 1;
    ASSERT_EQ(boardRequest(kDigitalIoNode, kDioWatchStart, &start), 0);
    be32 mode = 0;
    ASSERT_EQ(boardRequest(kDigitalIoNode, kDioWatchMode, &mode), 0);
    EXPECT_EQ(uint32_t(mode), 1u);
}

// The tool a person or a test uses to set the simulated lines.
TEST_F(DigitalIoTest, BoardioSetsInputsAndShowsOutputs)
{
    const std::string tool = buildDir() + "/platform/board/boardio";
    // Runs the tool in a child and returns its exit status, or -1 if a signal ended it. execv
    // keeps the environment, so the tool gets the same NUVRA_ROOT as this process.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), tool);
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            // argv points into the strings in args, so args must not change once this loop has
            // run.
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            freopen("/dev/null", "w", stdout);
            execv(tool.c_str(), argv.data());
            // Reached only when execv fails; 127 is none of the tool's own statuses 0, 1 and 2.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // di1 is raised and later lowered with other lines set in between, so the final input word
    // 0x0A00 shows that each call changes just its own bit.
    ASSERT_EQ(run({"di1", "1"}), 0);
    ASSERT_EQ(run({"power2", "1"}), 0);
    ASSERT_EQ(run({"audiotest", "1"}), 0);
    ASSERT_EQ(run({"di1", "0"}), 0);
    ASSERT_EQ(run({"di2", "1"}), 0);
    boardsim::DigitalIoState state{};
    ASSERT_TRUE(boardsim::loadDigitalIo(state));
    EXPECT_EQ(uint32_t(state.inputWord), boardsim::digitalInputBit(2) | boardsim::powerInputBit(2));
    EXPECT_EQ(uint32_t(state.switches), boardsim::kAudioTestActive);
    EXPECT_EQ(run({}), 0);
    // di3 passes the value check and then matches no name, while "high" is refused before any name
    // is compared.
    EXPECT_EQ(run({"di3", "1"}), 2);
    EXPECT_EQ(run({"di1", "high"}), 2);
    unlink(root.file("/dev/dumbio").c_str());
    EXPECT_EQ(run({"di1", "1"}), 1);
}

} // namespace
