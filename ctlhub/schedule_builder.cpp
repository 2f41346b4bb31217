/*
 * Turns the four schedule sections of the store into a shared map with one word per minute of the
 * week. For each section, loadScheduleConfig applies the staged keys, then ORs the section's mask
 * into the minutes covered, so the sections share a word without disturbing each other's bits.
 */
#include "schedule_builder.h"

#include "ipc_objects.h"
#include "store_owner.h"

#include "ipc_layout.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace hub {
namespace {

struct ScheduleSection {
    const char* name;
    uint16_t mask;
};
constexpr ScheduleSection kSections[] = {
    {"sequentialsch", schedule::kSequentialMask},
    {"videolosssch", schedule::kVideoLossMask},
    {"disch", schedule::kDigitalInputMask},
    {"motionsch", schedule::kMotionMask},
};
// These are prefixes of the stored key names, as in "wenenable", so the spelling must match the
// store. The index is the day number, 0 for Sunday.
constexpr const char* kDayNames[schedule::kDays] = {"sun", "mon", "tue", "wen", "thu", "fri", "sat"};

// Minutes of an "HH:MM" text, or -1.
int minutesOf(const char* text)
{
    int hours = -1, minutes = -1;
    char extra = 0;
    // The trailing %c must find nothing: "08:30" converts two fields and gives 510, while "08:30x"
    // converts three and is rejected.
    if (text == nullptr || std::sscanf(text, "%d:%d%c", &hours, &minutes, &extra) != 2)
        return -1;
    if (hours < 0 || minutes < 0 || hours > 99 || minutes > 99)
        return -1;
    return hours * 60 + minutes;
}

// Every staged key takes its value unless it is also marked; key flags become
// exactly "key", the section row is applied.
void applyStagedKeys(tag_IniElement* section)
{
    ChangeValue(section);
    // A section's keys follow its row directly; the first row without the key flag ends the
    // section.
    for (tag_IniElement* row = section + 1; row < store().end() && (row->flags & row_flag::kKey); ++row) {
        if (!(row->flags & row_flag::kPending))
            continue;
        if (!(row->flags & row_flag::kMarked))
            copyField(row->value, sizeof row->value, row->pending);
        // Plain assignment also clears the pending and marked flags, so a marked key loses its
        // staged text without its value changing.
        row->flags = row_flag::kKey;
    }
}

const char* sectionValue(const char* section, const std::string& key, const char* fallback)
{
    return getConfigValue(section, key.c_str(), nullptr, fallback);
}

} // namespace

void addScheduleWindow(tag_ScheduleMap& map, int day, const char* begin, const char* length, uint16_t mask)
{
    int start = minutesOf(begin), span = minutesOf(length);
    if (start < 0 || span < 0 || day < 0 || day >= schedule::kDays)
        return;
    if (span > schedule::kMinutesPerWeek)
        span = schedule::kMinutesPerWeek; // a longer window covers nothing more
    int first = day * schedule::kMinutesPerDay + start;
    for (int k = 0; k < span; ++k) {
        // The modulo carries a window over the week's end: Saturday 23:00 for 02:00 starts at 6 *
        // 1440 + 1380 = 10020, and its second hour lands on Sunday's minutes 0 to 59.
        be16& word = map.minutes[(first + k) % schedule::kMinutesPerWeek];
        word = uint16_t(word | mask);
    }
}

void loadScheduleConfig()
{
    void* segment = hubIpc().scheduleMap;
    // Without the segment nothing is applied, so the keys stay staged.
    if (segment == nullptr)
        return;
    std::memset(segment, 0, ipc::kScheduleMapSize);
    auto& map = *static_cast<tag_ScheduleMap*>(segment);
    for (const ScheduleSection& section : kSections) {
        tag_IniElement* row = store().findSection(section.name, true);
        if (row == nullptr)
            continue;
        applyStagedKeys(row);
        const std::string all = getConfigValue(section.name, "all", nullptr, "0");
        if (all == "1") {
            for (be16& word : map.minutes)
                word = uint16_t(word | section.mask);
            continue;
        }
        if (all != "0")
            continue;
        for (int day = 0; day < schedule::kDays; ++day) {
            const std::string name = kDayNames[day];
            if (std::strcmp(sectionValue(section.name, name + "enable", "0"), "1") != 0)
                continue;
            // The "end" text is used as a length: begin 22:00 with end 03:00 covers 22:00 to 01:00
            // of the next day.
            addScheduleWindow(map, day, sectionValue(section.name, name + "begin", "00:00"),
                              sectionValue(section.name, name + "end", "00:00"), section.mask);
        }
    }
}

} // namespace hub
