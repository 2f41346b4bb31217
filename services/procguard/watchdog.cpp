/*
 * Does the work of one watchdog pass in a fixed order: LED, heartbeat, encode count, flush. The
 * silent counts live as decimal text in the rows, not in the object, so they can be read there.
 * LED state and pass number stay in Watchdog.
 */
#include "watchdog.h"

#include "ini_element.h"

#include <cstdio>
#include <cstdlib>

namespace {

void resetCounter(tag_IniElement& row)
{
    row.value[0] = '0';
    row.value[1] = '\0';
    std::snprintf(row.pending, sizeof row.pending, "0");
}

} // namespace

int countSilentPass(tag_IniElement& row)
{
    int count = std::atoi(row.pending) + 1;
    std::snprintf(row.pending, sizeof row.pending, "%d", count);
    return count;
}

void Watchdog::ptzLed(const TimePair& now)
{
    if (ptzRequest_ != nullptr && ptzRequest_[0] == '1') {
        if (!ledOn_)
            hooks_.ptzLed(true);
        ledOn_ = true;
        ptzRequest_[0] = '0';
        // Each request moves the end: taken at 100 ms it gives 1100 ms, and another at 700 ms
        // gives 1700 ms. The LED goes off on the first pass later than that.
        ledOffAt_ = now;
        const TimePair second{1, 0};
        TimeAddTime(&ledOffAt_, &second);
    }
    if (ledOn_ && TimeCompare(&now, &ledOffAt_) > 0) {
        hooks_.ptzLed(false);
        ledOn_ = false;
    }
}

void Watchdog::heartbeat()
{
    if (heartbeat_ == nullptr)
        return;
    if (heartbeat_->value[0] != '0') {
        resetCounter(*heartbeat_); // diwatch wrote '1' since the last pass
        return;
    }
    if (countSilentPass(*heartbeat_) >= kSilentPassesBeforeRestart) {
        hooks_.restart(*heartbeat_);
        // The new instance gets a full 100 passes before the next restart.
        resetCounter(*heartbeat_);
    }
}

void Watchdog::pass(const TimePair& now)
{
    ptzLed(now);
    heartbeat();
    if (encodeStart_ != nullptr && encodeStart_->value[0] == '0')
        countSilentPass(*encodeStart_); // kept for the record; ctlhub resets it
    // Runs on passes 1, 41, 81 and so on.
    if (passNumber_ == 0)
        hooks_.flushCache();
    passNumber_ = (passNumber_ + 1) % kFlushEveryPasses;
}
