/*
 * Fills the start of the configuration segment with the fixed flag sections. The name tables feed
 * kSections, and copyBuiltinSections walks that in order, writing one section row followed by its
 * key rows. Row positions therefore follow from the table order and lengths, and the section rows
 * are chained by index through their next fields. The caller must supply room for kBuiltinRows
 * rows.
 */
#include "builtin_sections.h"

#include "store_rows.h"

#include <cstring>
#include <iterator>

namespace hub {
namespace {

struct BuiltinSection {
    const char* name;
    const char* const* keys;
    int keyCount;
};

constexpr const char* kAdditional[] = {
    "firmwareupgrade",  "firmwareupgradestatus",
    "configfileimport", "factorydefault",
    "webstop",          "rtspstop",
    "servicestop",      "runftpstop",
    "startupload1",     "startupload2",
    "processsuccess",   "systemloadsuccess",
    "decoderstart",     "streamstatus",
    "ntptest",          "ddnstest",
    "ftptest",          "smtptest",
    "httptest",         "isencodestart",
    "resetvcodec",      "Debug1",
    "Debug2",           "Debug3",
    "Debug4",           "Debug5",
    "Debug6",           "Debug7",
    "Debug8",           "Debug9",
    "Debug10",
};
constexpr const char* kEvent[] = {
    "di01",
    "di02",
    "videoloss",
    "vmd01_01",
    "vmd01_02",
    "vmd01_03",
    "landisconnect",
    "powerfail01",
    "powerfail02",
    "casesensor01",
    "audioloss",
    "di01status",
    "di02status",
    "do01status",
    "do02status",
    "video01status",
    "vmd01_01status",
    "vmd01_02status",
    "vmd01_03status",
    "lan01status",
    "power01status",
    "power02status",
    "casesensor01status",
    "sysstatus",
    "audioteststatus",
    "ptzstatus",
    "pppoestatus",
    "faultstatus",
    "di01statuschange",
    "di02statuschange",
    "do01statuschange",
    "do02statuschange",
    "ptzledstatus",
};
constexpr const char* kProcess[] = {
    "diwatch",   "ctlhub",    "mediasrv",  "snapsend", "clipsend",
    "timedsend", "alarmsend", "clocksync", "devupnp1", "devupnp2",
};
constexpr const char* kExtraflag[] = {"printmsg"};

// The order fixes the section rows: additional at 0, event at 32, process at 66 and extraflag at
// 77. Inserting a key shifts every row after it, so kLastBuiltinSection has to be kept in step as
// well.
constexpr BuiltinSection kSections[] = {
    {"additional", kAdditional, int(std::size(kAdditional))},
    {"event", kEvent, int(std::size(kEvent))},
    {"process", kProcess, int(std::size(kProcess))},
    {"extraflag", kExtraflag, int(std::size(kExtraflag))},
};
// 31 + 33 + 10 + 1 keys and 4 section rows make 79. Adding or removing a name without adjusting
// kBuiltinRows stops the build.
static_assert(std::size(kAdditional) + std::size(kEvent) + std::size(kProcess) + std::size(kExtraflag) +
                  std::size(kSections) ==
              kBuiltinRows);

constexpr char kDebugPrefix[] = "Debug";
constexpr uint8_t kSectionFlags = row_flag::kSection | row_flag::kVolatile;
constexpr uint8_t kKeyFlags = row_flag::kKey | row_flag::kVolatile;

} // namespace

void copyBuiltinSections(tag_IniElement* rows)
{
    int index = 0;
    tag_IniElement* previous = nullptr;
    for (const BuiltinSection& section : kSections) {
        tag_IniElement& sectionRow = rows[index];
        // Clears whatever the row held before, so fields not set below have their default values.
        sectionRow = tag_IniElement{};
        sectionRow.flags = kSectionFlags;
        copyField(sectionRow.name, sizeof sectionRow.name, section.name);
        // The link is set only once the next section's index is known, so the last section's next
        // field is left at its default here.
        if (previous != nullptr)
            previous->next = index;
        previous = &sectionRow;
        ++index;
        for (int k = 0; k < section.keyCount; ++k, ++index) {
            tag_IniElement& row = rows[index];
            row = tag_IniElement{};
            row.flags = kKeyFlags;
            // The length leaves out the terminator, which makes this a prefix test: "Debug1" and
            // "Debug10" both match. Case matters.
            if (std::strncmp(section.keys[k], kDebugPrefix, sizeof kDebugPrefix - 1) == 0)
                row.flags |= row_flag::kDebug;
            copyField(row.name, sizeof row.name, section.keys[k]);
            copyField(row.value, sizeof row.value, "0");
            // Value and pending text start out equal.
            copyField(row.pending, sizeof row.pending, "0");
        }
    }
}

} // namespace hub
