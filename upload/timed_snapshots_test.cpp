// timedsend's periods on a clock of the test's own: the clock moves only when
// the loop sleeps, settings change at chosen ticks, and each case lists the
// ticks (100 a second) at which a snapshot was asked for, with its action.
#include "timed_snapshots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using upload::TimedClock;
using upload::TimedSnapshots;

// At 100 ticks a second the loop's 10 ms wait step moves the clock by exactly one tick, so the
// expected ticks can be exact.
constexpr unsigned kHz = 100;

// A case lists its changes in rising tick order, because the clock callback applies them one after
// another and stops at the first that is not yet due.
struct Change {
    unsigned tick;
    const char* section;
    const char* key;
    const char* value;
};

// Stands still between sleeps, so a run gives the same ticks on any machine. The callback runs
// after each step, before the loop looks at its settings again.
class FakeClock : public TimedClock {
public:
    explicit FakeClock(std::function<void(unsigned)> onAdvance) : onAdvance_(std::move(onAdvance)) {}
    unsigned ticks() override { return now; }
    unsigned ticksPerSecond() override { return kHz; }
    std::tm localTime() override
    {
        std::tm local{};
        local.tm_wday = 2; // Tuesday, 10:00 at tick 0
        local.tm_hour = 10;
        // Good for the first hour only: from tick 360000 on, tm_min would reach 60.
        unsigned seconds = now / kHz;
        local.tm_min = int(seconds / 60);
        local.tm_sec = int(seconds % 60);
        return local;
    }
    void sleepMs(int ms) override
    {
        // 10 ms gives 1 tick and 1000 ms gives 100; a sleep under 10 ms would not move the clock.
        now += unsigned(ms) / (1000 / kHz);
        onAdvance_(now);
    }
    unsigned now = 0;

private:
    std::function<void(unsigned)> onAdvance_;
};

struct Attempt {
    unsigned tick;
    int action;
    bool operator==(const Attempt& o) const { return tick == o.tick && action == o.action; }
};
// Lets a failed comparison print ticks and actions instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Attempt& a)
{
    return out << "{" << a.tick << ", " << a.action << "}";
}

struct PeriodCase {
    const char* name;
    const char* enable;
    const char* seconds;
    const char* action;
    int scheduledMinutes; // minutes from 10:00 marked for timed snapshots (-1: every minute)
    // What the snapshot callback returns; the attempt is recorded either way.
    bool slotFree;
    std::vector<Change> changes;
    unsigned stopAt; // process/timedsend is raised here
    std::vector<Attempt> expected;
};

class TimedPeriods : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(TimedPeriods, SnapshotsAreAskedForAtTheseTicks)
{
    const PeriodCase& c = GetParam();
    std::map<std::string, std::string> values = {
        {"sequential/enable", c.enable}, {"sequential/snapshotsec", c.seconds}, {"sequential/sendsnapaction", c.action},
        {"additional/runftpstop", "0"},  {"additional/firmwareupgrade", "0"},   {"process/timedsend", "0"},
    };
    // Live values: the loop reads them in place, as it reads the store's.
    std::map<std::string, std::vector<char>> live;
    for (auto& [key, value] : values) {
        // The loop keeps pointers into these buffers, so they are sized once and afterwards only
        // overwritten. Sixteen bytes hold a value of up to 15 characters.
        live[key] = std::vector<char>(16, '\0');
        std::strcpy(live[key].data(), value.c_str());
    }
    // at throws on an unknown key, so a misspelt setting in a case fails instead of being ignored.
    auto set = [&](const std::string& key, const char* value) { std::strcpy(live.at(key).data(), value); };

    auto schedule = std::make_unique<tag_ScheduleMap>();
    std::memset(static_cast<void*>(schedule.get()), 0, sizeof *schedule);
    for (int day = 0; day < schedule::kDays; ++day)
        for (int minute = 0; minute < schedule::kMinutesPerDay; ++minute) {
            // Minute 600 is 10:00 and day 2 is the fake clock's Tuesday, so a count of 1 marks
            // just the minute from 10:00 to 10:01 on that day.
            bool marked = c.scheduledMinutes < 0 || (day == 2 && minute >= 600 && minute < 600 + c.scheduledMinutes);
            schedule->minutes[day * schedule::kMinutesPerDay + minute] = marked ? schedule::kSequentialMask : 0;
        }

    size_t nextChange = 0;
    FakeClock clock([&](unsigned now) {
        // A disabled period sleeps 100 ticks at once, so several changes can fall due in one step;
        // nextChange sees to it that each is applied once.
        for (; nextChange < c.changes.size() && c.changes[nextChange].tick <= now; ++nextChange)
            set(std::string(c.changes[nextChange].section) + "/" + c.changes[nextChange].key,
                c.changes[nextChange].value);
        if (now >= c.stopAt)
            set("process/timedsend", "1");
    });
    std::vector<Attempt> attempts;
    TimedSnapshots loop(
        [&](const char* section, const char* key) -> const char* {
            auto it = live.find(std::string(section) + "/" + key);
            return it == live.end() ? nullptr : it->second.data();
        },
        schedule.get(), clock,
        [&](int action) {
            attempts.push_back({clock.now, action});
            return c.slotFree;
        });
    // run reads through the pointers that ok vouches for, so the test has to stop here when one is
    // null.
    ASSERT_TRUE(loop.ok());
    loop.run();
    EXPECT_EQ(attempts, c.expected);
}

const unsigned S = kHz; // one second

// In schedule_minute the 20 s periods start at ticks 0, 2000, 4000 and 6000; at 6000 it is 10:01,
// which is not marked, so three attempts remain. In action_change_starts_a_period the change at
// 200 ends the first period early, and the next attempts come at 200 and 700. In
// enable_off_then_on the loop sleeps in whole seconds from 300 to 600 and starts a fresh period
// there. In period_read_anew the limit falls from 10 s to 3 s at tick 100, so the running period
// ends at 300.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimedPeriods,
    ::testing::Values(
        PeriodCase{"every_period_by_mail",
                   "1",
                   "5",
                   "1",
                   -1,
                   true,
                   {},
                   17 * S,
                   {{0, 1}, {5 * S, 1}, {10 * S, 1}, {15 * S, 1}}},
        PeriodCase{"every_period_by_ftp", "1", "5", "2", -1, true, {}, 12 * S, {{0, 2}, {5 * S, 2}, {10 * S, 2}}},
        // Every slot busy: the period's snapshot is skipped, not queued.
        PeriodCase{"no_free_slot", "1", "5", "2", -1, false, {}, 12 * S, {{0, 2}, {5 * S, 2}, {10 * S, 2}}},
        PeriodCase{"no_action", "1", "5", "0", -1, true, {}, 12 * S, {}},
        PeriodCase{"disabled", "0", "5", "1", -1, true, {}, 12 * S, {}},
        // Only the first minute is marked: the periods go on, the snapshots stop.
        PeriodCase{"schedule_minute", "1", "20", "1", 1, true, {}, 100 * S, {{0, 1}, {20 * S, 1}, {40 * S, 1}}},
        PeriodCase{"action_change_starts_a_period",
                   "1",
                   "5",
                   "1",
                   -1,
                   true,
                   {{2 * S, "sequential", "sendsnapaction", "2"}},
                   10 * S,
                   {{0, 1}, {2 * S, 2}, {7 * S, 2}}},
        PeriodCase{"enable_off_then_on",
                   "1",
                   "5",
                   "1",
                   -1,
                   true,
                   {{3 * S, "sequential", "enable", "0"}, {6 * S, "sequential", "enable", "1"}},
                   12 * S,
                   {{0, 1}, {6 * S, 1}, {11 * S, 1}}},
        PeriodCase{"period_read_anew",
                   "1",
                   "10",
                   "1",
                   -1,
                   true,
                   {{1 * S, "sequential", "snapshotsec", "3"}},
                   8 * S,
                   {{0, 1}, {3 * S, 1}, {6 * S, 1}}},
        PeriodCase{"runftpstop_ends",
                   "1",
                   "5",
                   "1",
                   -1,
                   true,
                   {{7 * S, "additional", "runftpstop", "1"}},
                   60 * S,
                   {{0, 1}, {5 * S, 1}}},
        PeriodCase{"firmware_upgrade_ends",
                   "1",
                   "5",
                   "1",
                   -1,
                   true,
                   {{7 * S, "additional", "firmwareupgrade", "1"}},
                   60 * S,
                   {{0, 1}, {5 * S, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimedSnapshotsSettings, AMissingKeyIsReported)
{
    FakeClock clock([](unsigned) {});
    tag_ScheduleMap schedule{};
    TimedSnapshots loop(
        [](const char* section, const char*) -> const char* {
            // Only the sequential keys are missing. The loop is not run, since it would read
            // through null pointers.
            return std::strcmp(section, "sequential") == 0 ? nullptr : "0";
        },
        &schedule, clock, [](int) { return true; });
    EXPECT_FALSE(loop.ok());
}

} // namespace
