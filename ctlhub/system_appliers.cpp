/*
 * Applies the system section of the store and, at boot, fills in the values that come from the
 * board. A pass first hands the row of each system key to ChangeValue, then sets both clocks if
 * the time method asks for it, and passes on the section row last. The boot side saves each value
 * as it is read, so one failed read does not hold back the others.
 */
#include "system_appliers.h"

#include "process_control.h"
#include "store_owner.h"
#include "tool_paths.h"

#include "board_eeprom.h"
#include "boot_config.h"
#include "device_root.h"
#include "digital_io.h"
#include "spawn.h"
#include "version_file.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace hub {
namespace {

constexpr const char* kSystemKeys[] = {"hostname", "ntpserver",  "timezone", "updateinterval", "date",
                                       "time",     "timemethod", "contact",  "location"};
constexpr char kRootVersionFile[] = "/var/kivonet/root_version";
constexpr char kUserDiskVersionFile[] = "/userdisk/userdisk_version";

// A key with no row in the store is skipped, and the remaining keys are still applied.
void applyKey(const char* section, const char* key)
{
    tag_IniElement* row = store().find(section, key);
    if (row != nullptr)
        ChangeValue(row);
}

} // namespace

// One-digit parts are accepted and padded: "2007/7/1" with "8:05:09" gives "2007-07-01 08:05:09".
std::string clockSettingText(const char* date, const char* time)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char extra = 0;
    // The trailing %c must not match: a count of 4 means text follows the last number, so
    // "2007/07/12x" is refused.
    if (date == nullptr || time == nullptr || std::sscanf(date, "%4d/%02d/%02d%c", &year, &month, &day, &extra) != 3 ||
        std::sscanf(time, "%02d:%02d:%02d%c", &hour, &minute, &second, &extra) != 3)
        return "";
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return text;
}

void System_Setting(tag_IniElement* section)
{
    for (const char* key : kSystemKeys)
        applyKey("system", key);
    const char* method = getConfigValue("system", "timemethod", nullptr, "");
    if (std::strcmp(method, "2") == 0 || std::strcmp(method, "3") == 0) {
        std::string when = clockSettingText(getConfigValue("system", "date", nullptr, ""),
                                            getConfigValue("system", "time", nullptr, ""));
        if (when.empty()) {
            std::printf("ctlhub: system date or time malformed, clock not set\n");
        } else {
            runTool({tool::kDate, "-s", when}, tool::kToolMs);
            // Copies the system clock to the hardware clock, so it has to follow date -s.
            runTool({tool::kHwClock, "--systohc"}, tool::kToolMs);
            int tickd = IsProcessRunning("tickd");
            if (tickd > 0)
                signalProcess(tickd, SIGUSR1);
        }
        // Method 1 is put back even after a malformed date, so a later pass does not set the clock
        // again from the same old date and time.
        setLiveValue("system", "timemethod", "1");
    }
    ChangeValue(section);
}

unsigned readVersionFile(const char* devicePathOfFile)
{
    uint32_t triples[2];
    ::readVersionFile(devicePathOfFile, triples);
    return triples[1];
}

// A driver that fails counts as 0. With a in the top byte, plain integer order is version order:
// 1.10.0 (0x010a0000) beats 1.9.9 (0x01090009).
unsigned getFirmwareVersion()
{
    unsigned driver = 0;
    if (ioc_get_firmware_ver(&driver) != 0)
        driver = 0;
    return std::max({driver, readVersionFile(kRootVersionFile), readVersionFile(kUserDiskVersionFile)});
}

// c takes the low 16 bits: 0x01020003 becomes "1.2.3" and 0x020a0000 becomes "2.10".
std::string formatFirmwareVersion(unsigned version)
{
    char text[40];
    if ((version & 0xffff) != 0)
        std::snprintf(text, sizeof text, "%u.%u.%u", version >> 24, (version >> 16) & 0xff, version & 0xffff);
    else
        std::snprintf(text, sizeof text, "%u.%u", version >> 24, (version >> 16) & 0xff);
    return text;
}

void initSystemInfo()
{
    char text[eepromfields::kTextLength + 1] = "";
    if (eeprom_getModelName(text) == 0)
        ConfigWriteAndSave("system", "modelname", text);
    if (eeprom_getModelDesc(text) == 0)
        ConfigWriteAndSave("system", "description", text);
    int32_t memory = -1;
    // Only the codes 0 and 1 have a size; with another code the stored value stays.
    if (eeprom_getMemorySize(&memory) == 0 && (memory == 0 || memory == 1))
        ConfigWriteAndSave("system", "sdramsize", memory == 0 ? "64" : "128");
    uint16_t serial = 0;
    if (redBootCfg_getSerialNo(&serial) == 0) {
        std::snprintf(text, sizeof text, "%05d", serial);
        ConfigWriteAndSave("system", "serialnumber", text);
    }
    unsigned char mac[6];
    if (redBootCfg_getMacAddr(mac) == 0) {
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                      mac[5]);
        ConfigWriteAndSave("system", "macaddress", text);
    }
    ConfigWriteAndSave("system", "firmwareversion", formatFirmwareVersion(getFirmwareVersion()).c_str());
}

} // namespace hub
