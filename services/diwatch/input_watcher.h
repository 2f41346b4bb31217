#pragma once
// Mirrors the board's watch word and system word into the one-character flags
// of the store: digital inputs with their trigger conditions, relays, power
// inputs, the audio-test switch, the system status, fault and PTZ lines.
#include <cstdint>
#include <functional>

// Live store values the watcher writes (and the trigger conditions it reads);
// a null pointer is skipped.
struct WatchFlags {
    char* inputEvent[2] = {};             // event/di01, di02
    char* inputStatus[2] = {};            // event/di01status, di02status
    char* inputChange[2] = {};            // event/di01statuschange, di02statuschange
    const char* triggerCondition[2] = {}; // dialarm/triggercond01, 02
    char* relayStatus[2] = {};            // event/do01status, do02status
    char* relayChange[2] = {};            // event/do01statuschange, do02statuschange
    char* relaySetting[2] = {};           // systemio/do01, do02
    char* powerStatus[2] = {};            // event/power01status, power02status
    char* powerFail[2] = {};              // event/powerfail01, powerfail02
    char* audioTest = nullptr;            // event/audioteststatus
    char* systemStatus = nullptr;         // event/sysstatus
    char* fault = nullptr;                // event/faultstatus
    char* ptz = nullptr;                  // event/ptzstatus
    char* heartbeat = nullptr;            // process/diwatch
};

// Trigger conditions of a digital input.
enum TriggerCondition : char {
    kHighLevel = '0',
    kLowLevel = '1',
    kRisingEdge = '2',
    kFallingEdge = '3',
};

class InputWatcher {
public:
    // audioTestChanged(on) runs whenever the audio-test flag is (re)written
    // with a new value, and once for the value found at the first pass.
    InputWatcher(const WatchFlags& flags, std::function<void(bool on)> audioTestChanged)
        : flags_(flags),
          audioTestChanged_(std::move(audioTestChanged))
    {
    }

    // The heartbeat, written at the start of every pass.
    void beat();
    // One pass over the watch word. The first pass only takes the lines' states
    // and raises no event; it returns false then, and the system word is not read.
    bool watch(uint32_t watchWord);
    void system(uint32_t systemWord);

private:
    void relays(uint32_t word);
    void audioTest(uint32_t word);
    void power(uint32_t word);
    void inputs(uint32_t word);

    WatchFlags flags_;
    std::function<void(bool)> audioTestChanged_;
    bool first_ = true;
};
