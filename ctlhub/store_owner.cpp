/*
 * Keeps the configuration as rows in shared memory: picks the INI file to use, turns it into rows,
 * changes them in place and writes them back. CheckConfigFile comes first and may leave a previous
 * file at the scratch path; initConfigShareMem then builds the rows, SetConfigFile copies the
 * previous file's values into them, and FixConfig adjusts the result. The order matters, because
 * each step reads what an earlier one left and because saving goes through the same scratch path.
 * Lookups, edits and saves share the rows published through store().
 */
#include "store_owner.h"

#include "builtin_sections.h"
#include "ini_file.h"

#include "device_root.h"
#include "ipc_layout.h"
#include "sysv_ipc.h"
#include "system_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace hub {
namespace {

// Old versions whose video/codectype needs migrating.
constexpr int kCodecTypeResetUpTo = 30;
constexpr int kCodecTypeMappedUpTo = 55;
constexpr char kCodecTypeSingle[] = "1,[1,1,(1,1)]";
constexpr char kCodecTypeDual[] = "1,[1,1,(1,2)]";
constexpr char kVersionKey[] = "configfileversion";

std::string livePath() { return devicePath(ini::kLivePath); }
std::string templatePath() { return devicePath(ini::kTemplatePath); }
std::string scratchPath() { return devicePath(ini::kScratchPath); }
std::string goodCopyPath() { return devicePath(ini::kGoodCopyPath); }

bool readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The system log exists only once the semaphore sets do: reports made before
// that wait for logConfigFileReports.
struct Reports {
    bool logReady = false;
    std::vector<std::string> waiting;
};
Reports& reports()
{
    static Reports r;
    return r;
}

void reportConfigFile(const std::string& text)
{
    std::fprintf(stderr, "ctlhub: %s\n", text.c_str());
    std::string line = "SYS: " + text;
    if (reports().logReady)
        log_main(line.c_str());
    else
        reports().waiting.push_back(line);
}

// A live file that fails its checks is never loaded. The last good copy takes
// its place; without one the damaged file is treated as a previous version's:
// the template is installed and the damaged file's values carried over, so
// missing keys take their defaults and the users and passwords it still holds
// are kept. False when the carry-over was set up (nothing more to install).
bool replaceDamagedLiveFile(const std::string& live, const std::string& firmware)
{
    const std::string good = goodCopyPath();
    const bool liveExists = access(live.c_str(), F_OK) == 0;
    if (!liveExists && !readable(good))
        return true; // first boot: the template is installed
    std::string damage = liveExists ? ini::findDamage(live, firmware) : "is missing";
    if (damage.empty()) {
        // The good copy is refreshed on each boot that finds an undamaged file, and before the
        // versions are compared, so it may hold an older version than the template.
        ini::copyFile(live, good);
        return true;
    }
    std::string goodDamage = readable(good) ? ini::findDamage(good, firmware) : "is missing";
    if (goodDamage.empty() && ini::copyFile(good, live)) {
        reportConfigFile(std::string("configuration file ") + damage + ": the last good copy is used");
        // The caller still compares versions, so a restored copy older than the template is
        // migrated like any other file.
        return true;
    }
    reportConfigFile(std::string("configuration file ") + damage + ", no good copy: missing keys take their defaults");
    std::string templateVersion;
    ini::readConfigVersion(firmware, templateVersion);
    ConfigVersions& versions = configVersions();
    // Equal versions make FixConfig return at once, without migrating the codec type.
    // SetConfigFile still does its carry-over, as it looks for the scratch file and not at the
    // versions.
    versions.oldVersion = versions.newVersion = std::atoi(templateVersion.c_str());
    if (liveExists && rename(live.c_str(), scratchPath().c_str()) != 0)
        std::fprintf(stderr, "ctlhub: cannot move %s aside\n", ini::kLivePath);
    if (!ini::copyFile(firmware, live))
        std::fprintf(stderr, "ctlhub: cannot install %s\n", ini::kLivePath);
    return false;
}

} // namespace

StoreRows& store()
{
    static StoreRows rows;
    return rows;
}

ConfigVersions& configVersions()
{
    static ConfigVersions versions;
    return versions;
}

void CheckConfigFile()
{
    // The versions outlive one boot in a process that boots again, so they are cleared. Both stay
    // 0 when a return below comes before they are read, which FixConfig takes as nothing to
    // migrate.
    configVersions() = ConfigVersions{};
    const std::string live = livePath(), firmware = templatePath();
    if (!readable(firmware))
        return;
    if (!replaceDamagedLiveFile(live, firmware))
        return;
    if (!readable(live)) {
        if (!ini::copyFile(firmware, live))
            std::fprintf(stderr, "ctlhub: cannot install %s\n", ini::kLivePath);
        return;
    }
    std::string liveVersion, templateVersion;
    bool liveHasVersion = ini::readConfigVersion(live, liveVersion);
    ini::readConfigVersion(firmware, templateVersion);
    ConfigVersions& versions = configVersions();
    versions.oldVersion = std::atoi(liveVersion.c_str());
    versions.newVersion = std::atoi(templateVersion.c_str());
    // The texts are compared, not the numbers, and any difference counts: a template of a lower
    // version also replaces the live file, though FixConfig migrates only upwards.
    if (liveHasVersion && !liveVersion.empty() && liveVersion == templateVersion)
        return;
    // The previous file waits at the scratch path until its values are carried over.
    if (rename(live.c_str(), scratchPath().c_str()) != 0 || !ini::copyFile(firmware, live))
        std::fprintf(stderr, "ctlhub: cannot install %s\n", ini::kLivePath);
}

int initConfigShareMem(tag_ShmMutex* directory, int slot)
{
    const std::string live = livePath();
    int lines = 0;
    if (!ini::forEachLine(live, ini::kMaxStoreLine, [&](const ini::Line&) { ++lines; })) {
        std::fprintf(stderr, "ctlhub: cannot read %s\n", ini::kLivePath);
        return -1;
    }
    if (lines == 0) {
        std::fprintf(stderr, "ctlhub: %s holds no section or key\n", ini::kLivePath);
        return -1;
    }
    size_t size = config_segment::sizeFor(lines);
    int id = CreateShm(ipc::kConfigStoreKey, int(size));
    if (id < 0)
        id = OpenShm(ipc::kConfigStoreKey, int(size));
    void* segment = AttachShmById<void>(id).address;
    if (segment == nullptr)
        return -1;
    tag_ShmMutex& entry = directory[slot];
    entry.lock.init();
    entry.id = id;
    entry.size = uint32_t(size);
    entry.address = 0;
    // A reused segment still holds its old rows. Zeroing also gives the end row its flags of 0.
    std::memset(segment, 0, size);

    tag_IniElement* rows = config_segment::rows(segment);
    copyBuiltinSections(rows);
    int used = kBuiltinRows;
    // The file's sections are chained to the last built-in one. A key line met before any section
    // header therefore belongs to that built-in section.
    int lastSection = kLastBuiltinSection;
    ini::forEachLine(live, ini::kMaxStoreLine, [&](const ini::Line& line) {
        if (used - kBuiltinRows >= lines) // the file grew since it was counted
            return;
        tag_IniElement& row = rows[used];
        copyField(row.name, sizeof row.name, line.name.c_str());
        if (line.kind == ini::Line::kSection) {
            row.flags = row_flag::kSection;
            // A section's next can be set only when the following section turns up. With 79
            // built-in rows and a first section of two keys, that section is row 79 and gets next
            // 82 when the second section arrives at row 82.
            rows[lastSection].next = used;
            lastSection = used;
        } else {
            row.flags = row_flag::kKey;
            copyField(row.value, sizeof row.value, line.value.c_str());
        }
        ++used;
    });
    rows[lastSection].next = used; // the end row
    *config_segment::rowCount(segment) = used;
    store() = StoreRows{rows, used};
    return 0;
}

void SetConfigFile()
{
    const std::string scratch = scratchPath();
    if (!readable(scratch))
        return;
    std::string section;
    ini::FirstCopyOfEachSection firstCopies;
    ini::forEachLine(scratch, ini::kMaxCarryOverLine, [&](const ini::Line& line) {
        if (!firstCopies.take(line))
            return;
        if (line.kind == ini::Line::kSection) {
            section = line.name;
            return;
        }
        // The template's version must stay. With the old number back in the file, the next boot
        // would find the versions different and carry everything over again.
        if (line.name == kVersionKey)
            return;
        const tag_SystemConfig* row = getDefaultConfig(section.c_str(), line.name.c_str());
        if (row == nullptr || !(row->access & row_access::kWritable))
            return;
        // The previous file may name a key that the template no longer has; its value is dropped.
        tag_IniElement* live = store().find(section.c_str(), line.name.c_str());
        if (live != nullptr)
            copyField(live->value, sizeof live->value, line.value.c_str());
    });
    // Only now may the scratch path be written, as the loop above has finished reading it. A
    // successful save moves the new file from there into place, so the next boot finds no previous
    // file to carry over.
    SaveIniFileFromMemory();
}

void FixConfig()
{
    const ConfigVersions& versions = configVersions();
    if (versions.oldVersion == versions.newVersion)
        return;
    if (versions.newVersion > versions.oldVersion && versions.oldVersion <= kCodecTypeMappedUpTo) {
        tag_IniElement* codec = store().find("video", "codectype");
        if (codec != nullptr) {
            // Version 40 with a value starting with 2 gets the dual form, with 1 the single form;
            // version 30 gets the single form for both. The rest of the old value is not kept.
            const char* migrated = (versions.oldVersion <= kCodecTypeResetUpTo || codec->value[0] == '1')
                ? kCodecTypeSingle
                : kCodecTypeDual;
            copyField(codec->value, sizeof codec->value, migrated);
        }
    }
    SaveIniFileFromMemory();
}

void SetConfigOperation()
{
    std::string section;
    for (tag_IniElement* row = store().rows; row != nullptr && row < store().end(); ++row) {
        if (row->flags & row_flag::kSection) {
            section = rowName(*row);
            continue;
        }
        if (!(row->flags & row_flag::kKey))
            continue;
        const tag_SystemConfig* defaults = getDefaultConfig(section.c_str(), rowName(*row).c_str());
        if (defaults != nullptr)
            row->access = defaults->access;
    }
}

void logConfigFileReports()
{
    reports().logReady = true;
    for (const std::string& line : reports().waiting)
        log_main(line.c_str());
    reports().waiting.clear();
}

SaveResult SaveIniFileFromMemory()
{
    const StoreRows& rows = store();
    if (!rows.attached())
        return SaveResult::kFailed;
    const char* factoryDefault = getConfigValue("additional", "factorydefault", nullptr, nullptr);
    if (factoryDefault != nullptr && std::strcmp(factoryDefault, "1") == 0)
        return SaveResult::kSkipped;
    const std::string live = livePath();
    // Starting behind the built-in rows keeps those sections out of the file.
    if (!ini::saveRows(rows.rows + kBuiltinRows, rows.end(), scratchPath(), live)) {
        reportConfigFile("configuration file could not be saved");
        return SaveResult::kFailed;
    }
    ini::copyFile(live, goodCopyPath());
    return SaveResult::kSaved;
}

void ConfigWriteAndSave(const char* section, const char* key, const char* value)
{
    tag_IniElement* row = getIniElement(section, key);
    if (row == nullptr)
        return;
    copyField(row->value, sizeof row->value, value);
    SaveIniFileFromMemory();
}

void setLiveValue(const char* section, const char* key, const char* value)
{
    tag_IniElement* row = store().find(section, key);
    if (row != nullptr)
        copyField(row->value, sizeof row->value, value);
}

void discardStaged(tag_IniElement* row) { row->flags &= uint8_t(~(row_flag::kPending | row_flag::kMarked)); }

tag_IniElement* getIniElement(const char* section, const char* key)
{
    tag_IniElement* row = store().findSection(section, true);
    if (row != nullptr && key[0] != '\0')
        row = store().findKey(row, key);
    if (row == nullptr)
        std::printf("getIniElement  %s %s Not Found\n", section, key);
    return row;
}

char* getConfigValue(const char* section, const char* key, char* buffer, const char* fallback)
{
    tag_IniElement* row = store().find(section, key);
    const char* value = row != nullptr ? row->value : fallback;
    // For a key that exists the returned address lies in the live row itself, so it shows later
    // changes, and writing through it changes the live value. With neither row nor fallback it is
    // null.
    if (buffer == nullptr)
        return const_cast<char*>(value);
    copyField(buffer, sizeof(tag_IniElement::value), value != nullptr ? value : "");
    return buffer;
}

int ChangeValue(tag_IniElement* row)
{
    if (!(row->flags & row_flag::kPending))
        return -1;
    copyField(row->value, sizeof row->value, row->pending);
    // The mask keeps the row's kind and its volatile flag and drops every other bit, so the row is
    // neither pending nor marked afterwards.
    row->flags &= row_flag::kSection | row_flag::kKey | row_flag::kVolatile;
    return 1;
}

const tag_SystemConfig* getDefaultConfig(const char* section, const char* key) { return findDefault(section, key); }

void my_printf(const char* format, ...)
{
    // Keeps the address of the live value, not its content: a change of printmsg takes effect at
    // the next call without a new lookup. Until the key is found, each call looks it up again.
    static const char* printMsg = nullptr;
    if (printMsg == nullptr)
        printMsg = getConfigValue("extraflag", "printmsg", nullptr, nullptr);
    if (printMsg == nullptr || printMsg[0] != '1')
        return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

} // namespace hub
