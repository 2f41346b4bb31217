#pragma once
// procguard's pass, every 100 ms: the PTZ LED's one-second pulse, the diwatch
// heartbeat (a restart after 100 silent passes) and, every 40th pass, the cache
// flush hook.
#include "time_arith.h"

#include <functional>

struct tag_IniElement;

struct WatchdogHooks {
    std::function<void(bool on)> ptzLed;
    std::function<void(tag_IniElement& row)> restart; // the program named by the row's key
    std::function<void()> flushCache;
};

class Watchdog {
public:
    static constexpr int kSilentPassesBeforeRestart = 100;
    static constexpr int kFlushEveryPasses = 40;

    // heartbeat: process/diwatch; encodeStart: additional/isencodestart;
    // ptzRequest: the value of event/ptzledstatus. Any may be null.
    Watchdog(tag_IniElement* heartbeat, tag_IniElement* encodeStart, char* ptzRequest, WatchdogHooks hooks)
        : heartbeat_(heartbeat),
          encodeStart_(encodeStart),
          ptzRequest_(ptzRequest),
          hooks_(std::move(hooks))
    {
    }

    void pass(const TimePair& now);
    bool ledOn() const { return ledOn_; }

private:
    void ptzLed(const TimePair& now);
    void heartbeat();

    tag_IniElement* heartbeat_;
    tag_IniElement* encodeStart_;
    char* ptzRequest_;
    WatchdogHooks hooks_;
    bool ledOn_ = false;
    TimePair ledOffAt_{};
    int passNumber_ = 0; // modulo kFlushEveryPasses
};

// Counts a silent pass in the row's pending field (decimal text); the new count.
int countSilentPass(tag_IniElement& row);
