/*
 * Applies the settings of the UPnP, SNMP, serial, camera driver and sequential services, and
 * starts, stops or reconfigures the processes behind them. Most functions move staged keys to live
 * values and then act on the result; Portlink_Setting and CamCtrl_Setting work from live values
 * alone. The handshake with devupnp runs through flags in the store, while the other daemons are
 * found through IsProcessRunning.
 */
#include "service_appliers.h"

#include "process_control.h"
#include "store_owner.h"
#include "tool_paths.h"

#include "device_root.h"
#include "spawn.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace hub {
namespace {

constexpr auto kFlagPoll = std::chrono::milliseconds(100);
constexpr int kFirstUploadSlot = 6;
constexpr int kLastUploadSlot = 10;

bool applyKey(const char* section, const char* key)
{
    tag_IniElement* row = store().find(section, key);
    return row != nullptr && ChangeValue(row) == 1;
}

void applySectionRow(const char* section)
{
    tag_IniElement* row = store().findSection(section, true);
    if (row != nullptr)
        ChangeValue(row);
}

// devupnp's process flags: a pid as text while it runs, "0" (first character) once stopped.
bool flagStopped(const char* flag) { return flag == nullptr || flag[0] == '0'; }

// Tests before sleeping, so a condition that already holds costs no delay; a timeout can overrun
// by about one poll step.
template <typename Condition>
bool waitUntil(Condition done, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kFlagPoll);
    }
    return true;
}

std::string slotKey(const char* format, int slot)
{
    // The longest text built here, such as "/inilog/10.so", takes 13 characters and a zero; a
    // longer format would be cut at 15 characters.
    char key[16];
    std::snprintf(key, sizeof key, format, slot);
    return key;
}

std::string slotFile(int slot) { return slotKey("/inilog/%02d.so", slot); }

} // namespace

void UPnP_Setting()
{
    applyKey("upnp", "enable");
    // The pointers are kept, not copied: the waits below reread the same flags and depend on
    // seeing devupnp's changes through them.
    char* daemon = getConfigValue("process", "devupnp1", nullptr, nullptr);
    char* watcher = getConfigValue("process", "devupnp2", nullptr, nullptr);
    auto bothStopped = [&] { return flagStopped(daemon) && flagStopped(watcher); };
    if (!flagStopped(daemon)) {
        int pid = parsePid(daemon);
        // The flag may name a pid that has ended or now belongs to another program, so the name is
        // checked before the signal. Text that is no pid parses to 0 and fails the check too.
        if (processIsNamed(pid, "devupnp")) {
            signalProcess(pid, SIGINT);
            if (!waitUntil(bothStopped, tool::kUpnpHandshakeMs))
                std::printf("ctlhub: devupnp did not stop in time\n");
        } else {
            // The flags outlived the daemon: nothing would ever clear them.
            setLiveValue("process", "devupnp1", "0");
            setLiveValue("process", "devupnp2", "0");
        }
    }
    // Reached on each call, so an enabled devupnp is started again even when no upnp key changed;
    // callers rely on this after an address or port change.
    if (std::strcmp(getConfigValue("upnp", "enable", nullptr, ""), "1") == 0) {
        startSupervised({tool::kUpnp, "start"}, tool::kUpnpPidFile);
        if (waitUntil([&] { return !flagStopped(daemon) && !flagStopped(watcher); }, tool::kUpnpHandshakeMs))
            std::this_thread::sleep_for(std::chrono::seconds(1));
        else
            std::printf("ctlhub: devupnp did not start in time\n");
    }
    applySectionRow("upnp");
}

void Snmp_Setting()
{
    static const char* const keys[] = {"versions",     "rocomm",       "rwcomm",     "adminauthtype", "admindpvcy",
                                       "enableadpvcy", "trapserver01", "trapcomm01", "trapserver02",  "trapcomm02"};
    bool changed = false;
    // Every key is applied even after one has changed, so a single reConfig covers them all.
    for (const char* key : keys)
        changed |= applyKey("snmp", key);
    if (changed && IsProcessRunning("snmpcfg") > 0)
        runTool({tool::kSnmpConfig, "reConfig"}, tool::kSnmpReconfigureMs);
    applySectionRow("snmp");
}

void Portlink_Setting()
{
    // A pid of 0 or less means not running. The bridge is started only when absent and killed only
    // when present, so repeated calls with the same setting change nothing.
    int pid = IsProcessRunning("serbridged");
    if (std::strcmp(getConfigValue("serial", "ptzdriver", nullptr, ""), "1") == 0) {
        if (pid <= 0)
            startBackground({tool::kSerialBridge, "-p", "1"});
    } else if (pid > 0) {
        Kill_Process(pid);
    }
}

// Closes the first gap in slots 6 to 10 by moving each later driver down one slot. With slot 7
// empty, 8 goes to 7, 9 to 8 and 10 to 9, then slot 10 is cleared. One call closes one gap.
void CamCtrl_Setting()
{
    int gap = 0;
    for (int slot = kFirstUploadSlot; slot <= kLastUploadSlot && gap == 0; ++slot) {
        const char* name = getConfigValue("camctrl", slotKey("drivers%02d", slot).c_str(), nullptr, nullptr);
        // Only a present but empty name is a gap; a missing key is passed over.
        if (name != nullptr && name[0] == '\0')
            gap = slot;
    }
    if (gap == 0)
        return;
    // Going upwards matters: each move writes to the slot below, whose own content has already
    // been moved on.
    for (int slot = gap + 1; slot <= kLastUploadSlot; ++slot) {
        std::string name = getConfigValue("camctrl", slotKey("drivers%02d", slot).c_str(), nullptr, "");
        std::string file = getConfigValue("camctrl", slotKey("drvfile%02d", slot).c_str(), nullptr, "");
        setLiveValue("camctrl", slotKey("drivers%02d", slot - 1).c_str(), name.c_str());
        if (file.empty()) {
            setLiveValue("camctrl", slotKey("drvfile%02d", slot - 1).c_str(), "");
            continue;
        }
        if (std::rename(devicePath(slotFile(slot)).c_str(), devicePath(slotFile(slot - 1)).c_str()) != 0)
            std::printf("ctlhub: cannot move the driver of slot %02d\n", slot);
        setLiveValue("camctrl", slotKey("drvfile%02d", slot - 1).c_str(), slotFile(slot - 1).c_str());
    }
    setLiveValue("camctrl", slotKey("drivers%02d", kLastUploadSlot).c_str(), "");
    setLiveValue("camctrl", slotKey("drvfile%02d", kLastUploadSlot).c_str(), "");
}

void Sequential_Setting()
{
    for (const char* key : {"enable", "snapshotsec", "sendsnapaction"})
        applyKey("sequential", key);
    applySectionRow("sequential");
}

} // namespace hub
