#include "additional_flows.h"

#include "media_appliers.h"
#include "process_control.h"
#include "restart.h"
#include "store_owner.h"
#include "tool_paths.h"

#include "device_root.h"
#include "ini_file.h"
#include "system_log.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace hub {
namespace {

constexpr char kUpgradeLed[] = "5";
constexpr char kUpgradeIndication[] = "3";
constexpr char kFirmwareImage[] = "/tmp/firmware.dat";
constexpr const char* kUploadPrograms[] = {"snapsend", "timedsend", "clipsend"};

bool applyKey(const char* section, const char* key)
{
    tag_IniElement* row = store().find(section, key);
    return row != nullptr && ChangeValue(row) == 1;
}

bool liveIs(const char* section, const char* key, const char* value)
{
    const char* current = getConfigValue(section, key, nullptr, nullptr);
    return current != nullptr && std::strcmp(current, value) == 0;
}

template <typename Condition>
bool waitUntil(Condition done, int timeoutMs, std::chrono::milliseconds step)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// The web server receives the image into the pre-alarm segment once
// startupload2 is "1"; that is safe only after mediasrv has freed it.
void firmwareUpgradeStep()
{
    applyKey("additional", "firmwareupgrade");
    setLiveValue("additional", "servicestop", "1");
    if (liveIs("additional", "firmwareupgrade", "1")) {
        runTool({tool::kLedPin, kUpgradeLed, kUpgradeIndication, "0"}, tool::kToolMs);
        bool released = waitUntil([] { return liveIs("additional", "startupload1", "1"); }, tool::kUploadHandshakeMs,
                                  std::chrono::milliseconds(1));
        if (!released) {
            // The upload cannot go on; the device restarts with its firmware, as
            // after every failed upgrade.
            log_main("ERR: Firmware Upgrade Aborted: the streaming server did not stop");
            restartLevel() = kRestartDevice;
            return;
        }
        for (const char* program : kUploadPrograms)
            setLiveValue("process", program, "1");
        for (const char* program : kUploadPrograms) {
            if (IsProcessRunning(program) > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        setLiveValue("additional", "startupload2", "1");
    } else if (liveIs("additional", "firmwareupgrade", "2")) {
        startBackground({tool::kFirmwareCheck, kFirmwareImage});
    }
}

void firmwareStatusStep()
{
    applyKey("additional", "firmwareupgradestatus");
    if (liveIs("additional", "firmwareupgradestatus", "1")) {
        restartLevel() = kRestartDevice;
        return;
    }
    setLiveValue("additional", "firmwareupgrade", "0");
    setLiveValue("additional", "webstop", "1");
    if (!waitUntil([] { return IsProcessRunning("mediasrv") <= 0; }, tool::kMediaServerStopMs, std::chrono::seconds(1)))
        std::printf("ctlhub: mediasrv still runs\n");
    setLiveValue("additional", "webstop", "0");
}

// The next boot installs the template; while factorydefault is "1" no pass
// saves the file again. The last good copy goes first, or the next boot
// would restore it.
void factoryDefaultStep()
{
    applyKey("additional", "factorydefault");
    if (!liveIs("additional", "factorydefault", "1"))
        return;
    unlink(devicePath(ini::kGoodCopyPath).c_str());
    const std::string live = devicePath(ini::kLivePath);
    unlink(live.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    unlink(live.c_str());
    restartLevel() = kRestartDevice;
}

// rtspstop takes its staged value; a staged resetvcodec is a one-shot request
// and is dropped, so that no later pass resets the chip again.
void rtspStopStep(tag_IniElement* section)
{
    applyKey("additional", "rtspstop");
    if (tag_IniElement* reset = store().find("additional", "resetvcodec"))
        discardStaged(reset);
    section->flags &= uint8_t(~row_flag::kPending);
}

} // namespace

bool additionalHasAction(uint16_t code)
{
    return code == kFirmwareUpgradeCode || code == kFirmwareStatusCode || code == kFactoryDefaultCode ||
        code == kRtspStopCode || code == kResetCodecCode;
}

int applyAdditional(uint16_t code, tag_IniElement* section, tag_IniElement*)
{
    switch (code) {
    case kFirmwareUpgradeCode:
        firmwareUpgradeStep();
        return 0;
    case kFirmwareStatusCode:
        firmwareStatusStep();
        return 0;
    case kFactoryDefaultCode:
        factoryDefaultStep();
        return 1;
    case kResetCodecCode:
        Reset_VCODEC();
        rtspStopStep(section);
        return 0;
    case kRtspStopCode:
        rtspStopStep(section);
        return 0;
    default:
        return 0;
    }
}

} // namespace hub
