/*
 * Cuts time into periods and asks for at most one snapshot at the start of each. run repeats
 * runPeriod, and lastTick_ carries the end of one period over as the start of the next. Settings
 * are read in place through pointers taken once at construction, so changes take effect while the
 * loop runs; ok must be true before run is called.
 */
#include "timed_snapshots.h"

#include "time_arith.h"

#include <cstdlib>
#include <cstring>

namespace upload {
namespace {

constexpr int kDisabledSleepMs = 1000;
constexpr int kWaitStepMs = 10;
constexpr int kActionMail = 1;
constexpr int kActionFtp = 2;

char flag(const char* value) { return __atomic_load_n(value, __ATOMIC_ACQUIRE); }

} // namespace

TimedSnapshots::TimedSnapshots(const Lookup& lookup, const tag_ScheduleMap* schedule, TimedClock& clock,
                               TakeSnapshot take)
    : schedule_(schedule),
      clock_(clock),
      take_(std::move(take))
{
    enable_ = lookup("sequential", "enable");
    seconds_ = lookup("sequential", "snapshotsec");
    action_ = lookup("sequential", "sendsnapaction");
    runFtpStop_ = lookup("additional", "runftpstop");
    firmwareUpgrade_ = lookup("additional", "firmwareupgrade");
    ownStop_ = lookup("process", "timedsend");
    ok_ = enable_ && seconds_ && action_ && runFtpStop_ && firmwareUpgrade_ && ownStop_;
    lastTick_ = clock_.ticks();
}

int TimedSnapshots::number(const char* value) { return std::atoi(value); }

bool TimedSnapshots::mustEnd() const { return flag(firmwareUpgrade_) != '0' || flag(ownStop_) != '0'; }

void TimedSnapshots::run()
{
    lastTick_ = clock_.ticks();
    while (!mustEnd() && flag(runFtpStop_) == '0')
        if (!runPeriod())
            break;
}

bool TimedSnapshots::runPeriod()
{
    const int action = number(action_);
    // Starting from the last tick read, not from a new one, counts the time since then into this
    // period.
    const unsigned start = lastTick_;
    if (flag(enable_) == '0') {
        clock_.sleepMs(kDisabledSleepMs);
        lastTick_ = clock_.ticks();
        return true;
    }
    std::tm local = clock_.localTime();
    // The second argument is the minute of the day: 10:30 gives 630.
    uint16_t mask = schedule_->at(local.tm_wday, local.tm_hour * 60 + local.tm_min);
    if ((mask & schedule::kSequentialMask) && (action == kActionMail || action == kActionFtp))
        take_(action); // every slot busy: this period's snapshot is skipped
    for (;;) {
        if (mustEnd())
            return false;
        unsigned now = clock_.ticks();
        lastTick_ = now;
        // run tests runftpstop itself, so ending the period is enough here.
        if (flag(enable_) != '1' || flag(runFtpStop_) != '0' || number(action_) != action)
            return true;
        // The length is read anew at each step, so shortening it from 10 to 3 ends a running
        // period at 3 seconds.
        if (CompareTick(now, start) >= unsigned(number(seconds_)) * clock_.ticksPerSecond())
            return true;
        clock_.sleepMs(kWaitStepMs);
    }
}

} // namespace upload
