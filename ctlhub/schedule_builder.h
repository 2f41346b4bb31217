#pragma once
#include "schedule_map.h"

#include <cstdint>

// The weekly schedule map (segment 1237) built from the four schedule sections.
namespace hub {

// Groups 0x19, 0x1b, 0x1c, 0x1d and boot: applies every staged key of the
// schedule sections, zeroes the map and ORs each section's mask into the
// minutes its schedule covers.
void loadScheduleConfig();

// ORs mask into the minutes from begin ("HH:MM") for length ("HH:MM") on day
// 0..6 (0 Sunday), running on into the next days (Saturday into Sunday). A
// malformed text adds nothing.
void addScheduleWindow(tag_ScheduleMap& map, int day, const char* begin, const char* length, uint16_t mask);

} // namespace hub
