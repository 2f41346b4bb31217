#include "input_watcher.h"

#include "board_requests.h"

#include <cstdio>

namespace {

using namespace board;

void setFlag(char* flag, char value)
{
    if (flag != nullptr) {
        flag[0] = value;
        flag[1] = '\0';
    }
}

void setCode(char* flag, int code)
{
    if (flag != nullptr)
        std::snprintf(flag, 3, "%d", code); // codes are 1 to 4
}

char flagOf(bool on) { return on ? '1' : '0'; }
bool isSet(uint32_t word, int bit) { return (word >> bit) & 1u; }

} // namespace

void InputWatcher::beat() { setFlag(flags_.heartbeat, '1'); }

void InputWatcher::relays(uint32_t word)
{
    for (int n = 1; n <= 2; ++n)
        setFlag(flags_.relayStatus[n - 1], flagOf(!isSet(word, watchRelayBit(n)))); // active low
}

void InputWatcher::audioTest(uint32_t word)
{
    const char wanted = flagOf(!isSet(word, kWatchAudioTestBit)); // active low
    if (flags_.audioTest == nullptr || flags_.audioTest[0] == wanted)
        return;
    setFlag(flags_.audioTest, wanted);
    audioTestChanged_(wanted == '1');
}

void InputWatcher::power(uint32_t word)
{
    for (int n = 1; n <= 2; ++n) {
        const char state = flagOf(isSet(word, watchPowerBit(n)));
        char* status = flags_.powerStatus[n - 1];
        if (status == nullptr || status[0] == state)
            continue;
        setFlag(status, state);
        setFlag(flags_.powerFail[n - 1], '1');
    }
}

void InputWatcher::inputs(uint32_t word)
{
    for (int n = 1; n <= 2; ++n) {
        const char state = flagOf(isSet(word, watchInputBit(n)));
        char* status = flags_.inputStatus[n - 1];
        const char condition = flags_.triggerCondition[n - 1] ? flags_.triggerCondition[n - 1][0] : '\0';
        const bool changed = status != nullptr && status[0] != state;
        setFlag(status, state);
        bool raise;
        if (changed) {
            setCode(flags_.inputChange[n - 1], state == '1' ? 2 * n - 1 : 2 * n);
            raise = state == '1' ? (condition == kRisingEdge || condition == kHighLevel)
                                 : (condition == kFallingEdge || condition == kLowLevel);
        } else {
            raise = state == '1' ? condition == kHighLevel : condition == kLowLevel;
        }
        // Only ever raised here; the event engine clears it.
        if (raise)
            setFlag(flags_.inputEvent[n - 1], '1');
    }
}

bool InputWatcher::watch(uint32_t word)
{
    relays(word);
    audioTest(word);
    if (first_) {
        first_ = false;
        for (int n = 1; n <= 2; ++n) {
            setFlag(flags_.relaySetting[n - 1], flagOf(!isSet(word, watchRelayBit(n))));
            setFlag(flags_.inputStatus[n - 1], flagOf(isSet(word, watchInputBit(n))));
            setFlag(flags_.powerStatus[n - 1], '0');
        }
        if (flags_.audioTest != nullptr)
            audioTestChanged_(flags_.audioTest[0] == '1');
        return false;
    }
    for (int n = 1; n <= 2; ++n)
        if (isSet(word, watchRelayChangedBit(n)))
            setCode(flags_.relayChange[n - 1],
                    flags_.relayStatus[n - 1] && flags_.relayStatus[n - 1][0] == '1' ? 2 * n - 1 : 2 * n);
    power(word);
    inputs(word);
    return true;
}

void InputWatcher::system(uint32_t word)
{
    switch (word & kSystemStatusMask) {
    case kSystemStatusRunning:
        setFlag(flags_.systemStatus, '1');
        break;
    case kSystemStatusIdle:
        setFlag(flags_.systemStatus, '0');
        break;
    case kSystemStatusAlert:
        setFlag(flags_.systemStatus, '2');
        break;
    default:
        break; // unchanged
    }
    setFlag(flags_.fault, flagOf(!isSet(word, kFaultLedBit))); // active low
    setFlag(flags_.ptz, flagOf(isSet(word, kPtzLedBit)));
}
