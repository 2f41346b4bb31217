#pragma once
// Segment 1237, the weekly schedule map: one big-endian 16-bit word per minute
// of the week (day 0 Sunday, minute = hour x 60 + minute of the hour) holding
// the bits of the schedules active in that minute. ctlhub rebuilds it; the
// readers take no lock. The rest of the segment stays zero.
#include "byte_order.h"
#include "ipc_layout.h"

#include <cstddef>
#include <cstdint>

namespace schedule {

constexpr int kDays = 7;
constexpr int kMinutesPerDay = 1440;
constexpr int kMinutesPerWeek = kDays * kMinutesPerDay;

// Bits of each schedule section.
constexpr uint16_t kSequentialMask = 0x0008;   // sequentialsch: timed snapshots
constexpr uint16_t kVideoLossMask = 0x0001;    // videolosssch
constexpr uint16_t kDigitalInputMask = 0x00f0; // disch
constexpr uint16_t kMotionMask = 0x0700;       // motionsch

} // namespace schedule

struct tag_ScheduleMap {
    be16 minutes[schedule::kMinutesPerWeek];

    uint16_t at(int day, int minute) const { return minutes[day * schedule::kMinutesPerDay + minute]; }
};

static_assert(sizeof(tag_ScheduleMap) == 20160);
static_assert(sizeof(tag_ScheduleMap) <= size_t(ipc::kScheduleMapSize));
