/*
 * Feeds known frame counts and ticks to the meter and checks the whole number it reports.
 */
#include "frame_rate_meter.h"

#include <gtest/gtest.h>

TEST(FrameRateMeter, MeanOfTheSamplesSoFarCappedByTheMaximum)
{
    // One meter takes the rows in order, so an expected rate depends on the rows above it; the
    // ticks lie 1000 apart, which makes each sample equal its frame count.
    struct Case {
        unsigned frames;
        uint32_t nowMs;
        int maximum;
        unsigned rate;
    } cases[] = {
        {25, 1000, 30, 25},                     // 25 a second
        {25, 2000, 30, 25}, {10, 3000, 30, 20}, // (25 + 25 + 10) / 3
        {60, 4000, 30, 30},                     // capped
        {0, 5000, 30, 24},                      // (25 + 25 + 10 + 60 + 0) / 5
        {29, 6000, 30, 29},                     // the sixth sample starts the count again
        {30, 7000, 30, 29},                     // (29 + 30) / 2, rounded down
    };
    FrameRateMeter meter;
    for (const Case& c : cases)
        EXPECT_EQ(meter.Sample(c.frames, c.nowMs, c.maximum), c.rate) << c.nowMs;
}

TEST(FrameRateMeter, UnknownMaximumAndNoElapsedTimeGiveZero)
{
    FrameRateMeter meter;
    EXPECT_EQ(meter.Sample(25, 1000, 0), 0u);
    FrameRateMeter again;
    EXPECT_EQ(again.Sample(25, 0, 30), 0u); // the same tick as the start
}
