/*
 * Turns three sources, the settings table with its live values, the system log files and the
 * diagnosis report, into lists of text lines. Each listing is built from scratch in a local list
 * and returned, so calls share no state. All lines pass through add, which holds the common size
 * limits. A file that cannot be opened adds no lines and raises no error.
 */
#include "text_listings.h"

#include "device_root.h"
#include "diagnosis_files.h"
#include "ini_element.h"
#include "system_config.h"
#include "system_log.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace upload {
namespace {

constexpr size_t kDiagnosisPiece = 80; // 79 characters and the terminator
constexpr size_t kDiagnosisMaxLines = 1000;
constexpr char kMasked[] = "********";

// Lines past the 2000th are dropped without notice, and a 200-character line is cut to 159 to
// leave room for the terminator.
void add(Listing& listing, std::string line)
{
    if (listing.size() >= kListingMaxLines)
        return;
    if (line.size() > kListingLineWidth - 1)
        line.resize(kListingLineWidth - 1);
    listing.push_back(std::move(line));
}

bool contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

void appendLogFile(Listing& listing, const char* path)
{
    FILE* file = std::fopen(devicePath(path).c_str(), "rb");
    if (file == nullptr)
        return;
    uint8_t header[kSysLogHeaderSize];
    if (std::fread(header, 1, sizeof header, file) == sizeof header) {
        // The count is stored high byte first: 00 00 01 02 gives 258.
        uint32_t count = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
        if (count > uint32_t(kSysLogRecords))
            count = kSysLogRecords; // a corrupt count: no more records than the file has room for
        char record[kSysLogRecordSize + 1] = {};
        for (uint32_t i = 0; i < count; ++i) {
            if (std::fread(record, 1, kSysLogRecordSize, file) != size_t(kSysLogRecordSize))
                break;
            record[kSysLogRecordSize] = '\0';
            // The string ends at the record's first zero byte, so padding after the text is not
            // listed.
            add(listing, std::string(record) + "\n");
        }
    }
    std::fclose(file);
}

} // namespace

// Keys match on a substring and with case, so a new secret setting is masked only if its name fits
// one of these patterns.
bool isSecretSetting(const char* section, const char* key)
{
    if (contains(key, "pass"))
        return true;
    return std::strcmp(section, "snmp") == 0 && (contains(key, "comm") || contains(key, "pvcy"));
}

Listing configurationListing(const std::function<const char*(const char* section, const char* key)>& lookup)
{
    Listing listing;
    const char* section = "";
    for (int i = 0; i < kSystemConfigRows; ++i) {
        const tag_SystemConfig& row = SystemConfig[i];
        if (row.flags == 0)
            break; // the end row
        if ((row.access & row_access::kReadable) == 0)
            continue;
        if (row.flags & row_flag::kSection) {
            section = row.name;
            add(listing, std::string("\n[") + section + "]\n");
            continue;
        }
        const char* value = lookup(section, row.name);
        std::string shown = value != nullptr ? value : "";
        // An empty secret is left empty, which shows that it is not set.
        if (!shown.empty() && isSecretSetting(section, row.name))
            shown = kMasked;
        add(listing, std::string(row.name) + "=" + shown + "\n");
    }
    return listing;
}

Listing systemLogListing()
{
    Listing listing;
    appendLogFile(listing, kSysLogOldPath);
    appendLogFile(listing, kSysLogPath);
    return listing;
}

Listing diagnosisListing()
{
    Listing listing;
    FILE* file = std::fopen(devicePath(kDiagnosisTextFile).c_str(), "r");
    if (file == nullptr)
        return listing;
    char piece[kDiagnosisPiece];
    // fgets takes up to 79 characters at a time, so a 100-character line becomes pieces of 79 and
    // 21. The limit is tested first, so no piece is read only to be dropped.
    while (listing.size() < kDiagnosisMaxLines && std::fgets(piece, sizeof piece, file) != nullptr)
        add(listing, piece);
    std::fclose(file);
    return listing;
}

} // namespace upload
