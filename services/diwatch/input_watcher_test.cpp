// The watcher's flags for schedules of line changes made in the board
// simulation: trigger conditions (levels and edges), status and change codes,
// relays, power lines, the audio-test switch and the system word.
#include "audio_test_switch.h"
#include "input_watcher.h"

#include "board_node.h"
#include "board_requests.h"
#include "board_sim.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace board;

// Store values as 101-character fields, the way the live rows hold them.
struct Flag {
    char value[101] = "0";
    std::string text() const { return value; }
};

class Watcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        boardsim::DigitalIoState state{};
        ASSERT_TRUE(boardsim::storeDigitalIo(state));
        for (int n = 0; n < 2; ++n) {
            flags_.inputEvent[n] = event_[n].value;
            flags_.inputStatus[n] = status_[n].value;
            flags_.inputChange[n] = change_[n].value;
            flags_.triggerCondition[n] = condition_[n].value;
            flags_.relayStatus[n] = relay_[n].value;
            flags_.relayChange[n] = relayChange_[n].value;
            flags_.relaySetting[n] = relaySetting_[n].value;
            flags_.powerStatus[n] = power_[n].value;
            flags_.powerFail[n] = powerFail_[n].value;
        }
        flags_.audioTest = audioTest_.value;
        flags_.systemStatus = system_.value;
        flags_.fault = fault_.value;
        flags_.ptz = ptz_.value;
        flags_.heartbeat = heartbeat_.value;
    }

    void lines(const std::function<void(boardsim::DigitalIoState&)>& change)
    {
        ASSERT_TRUE(boardsim::updateDigitalIo(change));
    }
    static void setInput(boardsim::DigitalIoState& s, uint32_t bit, bool high)
    {
        s.inputWord = high ? uint32_t(s.inputWord) | bit : uint32_t(s.inputWord) & ~bit;
    }

    // One pass as diwatch makes it, through the driver's requests.
    bool pass(InputWatcher& watcher)
    {
        be32 word = 0;
        EXPECT_EQ(boardRequest(kDigitalIoNode, kDioReadWatchWord, &word), 0);
        watcher.beat();
        if (!watcher.watch(word))
            return false;
        be32 system = 0;
        EXPECT_EQ(boardRequest(kDigitalIoNode, kDioReadOutputs, &system), 0);
        watcher.system(system);
        return true;
    }

    TempDeviceRoot root_;
    WatchFlags flags_;
    Flag event_[2], status_[2], change_[2], condition_[2], relay_[2], relayChange_[2], relaySetting_[2], power_[2],
        powerFail_[2], audioTest_, system_, fault_, ptz_, heartbeat_;
    std::vector<bool> audioRuns_;
};

// Input 1 follows a schedule of levels; after each pass the event engine
// clears the event flag (as pinprobe does), so each step shows what that pass raised.
TEST_F(Watcher, TriggerConditionsOverASchedule)
{
    const std::vector<bool> schedule = {false, true, true, false, false, true};
    const struct {
        const char* name;
        char condition;
        const char* raised; // per step of the schedule after the first pass
        const char* codes;  // di01statuschange after each step
    } cases[] = {
        {"high level", kHighLevel, "011001", "011221"},
        {"low level", kLowLevel, "100110", "011221"},
        {"rising edge", kRisingEdge, "010001", "011221"},
        {"falling edge", kFallingEdge, "000100", "011221"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        event_[0] = Flag();
        change_[0] = Flag();
        condition_[0].value[0] = c.condition;
        InputWatcher watcher(flags_, [](bool) {});
        lines([](auto& s) { s.inputWord = 0; });
        EXPECT_FALSE(pass(watcher)) << "the first pass takes the states";
        EXPECT_EQ(event_[0].text(), "0");
        for (size_t step = 0; step < schedule.size(); ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const bool high = schedule[step];
            lines([&](auto& s) { setInput(s, boardsim::digitalInputBit(1), high); });
            EXPECT_TRUE(pass(watcher));
            EXPECT_EQ(event_[0].value[0], c.raised[step]);
            EXPECT_EQ(status_[0].text(), high ? "1" : "0");
            EXPECT_EQ(change_[0].value[0], c.codes[step]);
            event_[0].value[0] = '0'; // consumed
        }
        EXPECT_EQ(event_[1].text(), "0") << "input 2 never moved";
    }
}

TEST_F(Watcher, SecondInputAndStatusAtTheFirstPass)
{
    condition_[1].value[0] = kFallingEdge;
    lines([](auto& s) { setInput(s, boardsim::digitalInputBit(2), true); });
    InputWatcher watcher(flags_, [](bool) {});
    EXPECT_FALSE(pass(watcher));
    EXPECT_EQ(status_[1].text(), "1");
    EXPECT_EQ(event_[1].text(), "0") << "no event at the first pass";
    EXPECT_EQ(heartbeat_.text(), "1");
    lines([](auto& s) { setInput(s, boardsim::digitalInputBit(2), false); });
    pass(watcher);
    EXPECT_EQ(change_[1].text(), "4");
    EXPECT_EQ(event_[1].text(), "1");
}

TEST_F(Watcher, RelaysPowerAndSystemLines)
{
    lines([](auto& s) {
        s.relaysClosed = 0x2;
        s.inputWord = boardsim::powerInputBit(1) | boardsim::powerInputBit(2);
        s.outputWord = 0x2000 | 0x4000; // running, PTZ line high, fault line low
    });
    InputWatcher watcher(flags_, [](bool) {});
    pass(watcher);
    EXPECT_EQ(relay_[0].text(), "0");
    EXPECT_EQ(relay_[1].text(), "1");
    EXPECT_EQ(relaySetting_[1].text(), "1");
    EXPECT_EQ(power_[0].text(), "0") << "the first pass writes '0'";
    pass(watcher);
    EXPECT_EQ(power_[0].text(), "1");
    EXPECT_EQ(powerFail_[0].text(), "1") << "powered lines found at start raise on the second pass";
    EXPECT_EQ(powerFail_[1].text(), "1");
    EXPECT_EQ(system_.text(), "1");
    EXPECT_EQ(fault_.text(), "1");
    EXPECT_EQ(ptz_.text(), "1");

    powerFail_[0] = Flag();
    powerFail_[1] = Flag();
    lines([](auto& s) { setInput(s, boardsim::powerInputBit(1), false); });
    pass(watcher);
    EXPECT_EQ(power_[0].text(), "0");
    EXPECT_EQ(powerFail_[0].text(), "1");
    EXPECT_EQ(powerFail_[1].text(), "0");

    // A relay switched through the driver: its change code once, its status each pass.
    be32 line = kRelay1Line;
    ASSERT_EQ(boardRequest(kDigitalIoNode, kDioRelayClose, &line), 0);
    pass(watcher);
    EXPECT_EQ(relay_[0].text(), "1");
    EXPECT_EQ(relayChange_[0].text(), "1");
    line = kRelay2Line;
    ASSERT_EQ(boardRequest(kDigitalIoNode, kDioRelayOpen, &line), 0);
    pass(watcher);
    EXPECT_EQ(relayChange_[1].text(), "4");

    const struct {
        uint32_t word;
        char status;
    } statuses[] = {{0x2400, '0'}, {0x0400, '2'}, {0x0000, '2'}, {0x2000, '1'}};
    for (const auto& s : statuses) {
        lines([&](auto& st) { st.outputWord = s.word; });
        pass(watcher);
        EXPECT_EQ(system_.value[0], s.status) << std::hex << s.word;
    }
}

TEST_F(Watcher, AudioTestSwitchRunsTheToolForItsValue)
{
    std::vector<bool> runs;
    lines([](auto& s) { s.switches = boardsim::kAudioTestActive; });
    InputWatcher watcher(flags_, [&](bool on) { runs.push_back(on); });
    pass(watcher);
    EXPECT_EQ(audioTest_.text(), "1");
    ASSERT_FALSE(runs.empty());
    EXPECT_TRUE(runs.back()) << "active at start: the tool runs with 21";
    runs.clear();
    pass(watcher);
    EXPECT_TRUE(runs.empty()) << "unchanged: nothing runs";
    lines([](auto& s) { s.switches = 0; });
    pass(watcher);
    EXPECT_EQ(runs, std::vector<bool>{false});
}

TEST(AudioTestSwitch, AtMostOnceASecondAndOnlyTheLastValue)
{
    std::vector<bool> runs;
    AudioTestSwitch sw([&](bool on) { runs.push_back(on); });
    sw.request(true, 0);
    sw.request(false, 100);
    sw.request(true, 200);
    sw.request(false, 300);
    sw.service(999);
    EXPECT_EQ(runs, std::vector<bool>{true});
    sw.service(1000);
    EXPECT_EQ(runs, (std::vector<bool>{true, false}));
    sw.request(false, 5000);
    EXPECT_EQ(runs.size(), 2u) << "the value already set does not run again";
    sw.request(true, 5000);
    sw.request(false, 5001);
    sw.request(true, 5002);
    sw.service(9000);
    EXPECT_EQ(runs, (std::vector<bool>{true, false, true})) << "flip back within the second: nothing pending";
}

} // namespace
