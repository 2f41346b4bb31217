#pragma once
// timedsend's loop: one period of sequential/snapshotsec seconds after
// another; in a period whose minute the weekly schedule marks for timed
// snapshots, one snapshot is handed to a sender by the action of
// sequential/sendsnapaction (1 mail, 2 FTP). The clock and the snapshot taking
// are given, so the periods can be run on a clock of the caller's.
#include "schedule_map.h"

#include <ctime>
#include <functional>

namespace upload {

class TimedClock {
public:
    virtual ~TimedClock() = default;
    virtual unsigned ticks() = 0;
    virtual unsigned ticksPerSecond() = 0;
    virtual std::tm localTime() = 0;
    virtual void sleepMs(int ms) = 0;
};

class TimedSnapshots {
public:
    using Lookup = std::function<const char*(const char* section, const char* key)>;
    // Takes one snapshot for the action; false when no slot was free.
    using TakeSnapshot = std::function<bool(int action)>;

    // Binds the settings; ok() is false when one of them is missing.
    TimedSnapshots(const Lookup& lookup, const tag_ScheduleMap* schedule, TimedClock& clock, TakeSnapshot take);
    bool ok() const { return ok_; }

    // Runs periods until a stop flag is raised.
    void run();
    // One period; false when the program must end.
    bool runPeriod();

private:
    bool mustEnd() const;
    static int number(const char* value);

    const char* enable_ = nullptr;
    const char* seconds_ = nullptr;
    const char* action_ = nullptr;
    const char* runFtpStop_ = nullptr;
    const char* firmwareUpgrade_ = nullptr;
    const char* ownStop_ = nullptr;
    bool ok_ = false;
    const tag_ScheduleMap* schedule_;
    TimedClock& clock_;
    TakeSnapshot take_;
    unsigned lastTick_ = 0;
};

} // namespace upload
