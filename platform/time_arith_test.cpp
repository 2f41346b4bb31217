/*
 * Checks the tick clock and the time arithmetic with tables of inputs and expected results. The
 * temporary device root has no tick device, which selects the 100 Hz clock; the rate and that
 * choice are cached on first use, so they hold for the whole process.
 */
#include "temp_device_root.h"
#include "tick_clock.h"
#include "time_arith.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Without a tick device under the device root the clock runs at 100 Hz, so the
// tick conversions below use 10 ms per tick.
class TimeArith : public ::testing::Test {
protected:
    TempDeviceRoot root;
};

TEST_F(TimeArith, MonotonicSeamStandsInForTheTickDevice)
{
    ASSERT_EQ(GetTicksPerSec(), 100u);
    unsigned before = GetTicksSinceBoot();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    unsigned elapsed = CompareTick(GetTicksSinceBoot(), before);
    // 50 ms is about 5 ticks; one is allowed for rounding, and the upper bound is loose for a busy
    // machine.
    EXPECT_GE(elapsed, 4u);
    EXPECT_LT(elapsed, 1000u);

    TimePair now{};
    EXPECT_EQ(GetBootOfTime(&now), 10u);
    EXPECT_LT(now.msec, 1000u);
    EXPECT_EQ(now.msec % 10, 0u);
    // The second reading comes later and may already have moved on.
    EXPECT_LE(now.sec, GetSecondSinceBoot());
}

TEST_F(TimeArith, TickDifferencesWrap)
{
    // From 0xFFFFFFFB the counter takes 5 ticks to reach 0 and 5 more to reach 5, hence 10.
    struct Case {
        unsigned a, b, difference;
    } cases[] = {{10, 3, 7}, {5, 0xFFFFFFFBu, 10}, {0, 1, 0xFFFFFFFFu}, {7, 7, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(CompareTick(c.a, c.b), c.difference) << c.a << " - " << c.b;

    struct Interval {
        unsigned t, low, high;
        int inside;
    } intervals[] = {{5, 5, 9, 1}, {9, 5, 9, 1}, {4, 5, 9, 0}, {10, 5, 9, 0}, {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 1}};
    for (const auto& c : intervals)
        EXPECT_EQ(checkTickInterval(c.t, c.low, c.high), c.inside) << c.t;
}

TEST_F(TimeArith, MicrosecondPairs)
{
    // The first two rows cross a second: 1000000 + 0 - 999999 = 1, and the reverse gives -1.
    struct Case {
        long s1, us1, s2, us2;
        long long difference;
    } cases[] = {
        {10, 0, 9, 999999, 1},
        {9, 999999, 10, 0, -1},
        {5000, 0, 0, 0, 5000000000LL}, // beyond 32 bits
        {3, 250, 3, 250, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareTime(c.s1, c.us1, c.s2, c.us2), c.difference) << c.s1 << "." << c.us1;

    EXPECT_EQ(checkTimeInterval(5, 0, 5, 0, 6, 0), 1);
    EXPECT_EQ(checkTimeInterval(6, 0, 5, 0, 6, 0), 1);
    EXPECT_EQ(checkTimeInterval(6, 1, 5, 0, 6, 0), 0);
    EXPECT_EQ(checkTimeInterval(4, 999999, 5, 0, 6, 0), 0);
}

TEST_F(TimeArith, SecondMillisecondPairs)
{
    struct Compare {
        TimePair a, b;
        int result;
    } compares[] = {
        {{2, 0}, {1, 999}, 1},   {{1, 999}, {2, 0}, -1},        {{1, 500}, {1, 400}, 1},
        {{1, 500}, {1, 500}, 0}, {{0x80000000u, 0}, {1, 0}, 1}, // unsigned seconds
    };
    for (const auto& c : compares)
        EXPECT_EQ(TimeCompare(&c.a, &c.b), c.result) << c.a.sec << "." << c.a.msec;

    // At 10 ms per tick {42949672, 950} is 4294967200 + 95 = 4294967295, the last tick value;
    // adding 1 s, or 100 ticks, wraps to 99, which is {0, 990}.
    struct Add {
        TimePair a, b, sum;
        int wrapped;
    } adds[] = {
        {{1, 500}, {2, 600}, {4, 100}, 0},      {{0, 15}, {0, 0}, {0, 10}, 0}, // whole ticks only
        {{42949672, 950}, {0, 10}, {0, 0}, 1},                                 // 2^32 - 1 ticks + 1
        {{42949672, 950}, {1, 0}, {0, 990}, 1}, {{42949672, 900}, {0, 50}, {42949672, 950}, 0},
    };
    for (const auto& c : adds) {
        // TimeAddTime writes its result into the first argument.
        TimePair a = c.a;
        EXPECT_EQ(TimeAddTime(&a, &c.b), c.wrapped) << c.a.sec << "." << c.a.msec;
        EXPECT_EQ(a.sec, c.sum.sec);
        EXPECT_EQ(a.msec, c.sum.msec);
    }
}
