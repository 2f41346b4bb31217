/*
 * Takes the board from power-up to a configured device, one step after another with no going back.
 * StartDevice gives up only when the shared memory or the semaphore sets cannot be created; the
 * results of the other calls are not looked at, so the sequence runs on past them. The password is
 * applied once the configuration calls are done, and the device is brought up only after the
 * semaphore sets exist, because that part runs under the store lock. The mail, the live status
 * value and the host routes come last.
 */
#include "boot_sequence.h"

#include "admin_password.h"
#include "ipc_objects.h"
#include "media_appliers.h"
#include "network_appliers.h"
#include "process_control.h"
#include "schedule_builder.h"
#include "service_appliers.h"
#include "store_owner.h"
#include "system_appliers.h"
#include "tool_paths.h"

#include "device_root.h"
#include "sysv_ipc.h"
#include "text_mail_request.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace hub {
namespace {

constexpr char kModelDesignation[] = "Nuvra Q8";
constexpr char kBusTiming[] = "37e65a96";
constexpr char kCodecDevice[] = "/dev/vcodec";
constexpr char kServerRunDirectory[] = "/var/run/devsvr";
constexpr int kBootMarker = 34;
// Host routes for broadcast, SSDP and IGMP on the board's interface.
constexpr const char* kHostRoutes[] = {"255.255.255.255", "239.255.255.250", "224.0.0.22"};

// Runs with the store lock held by StartDevice.
void bringUpDevice()
{
    setLiveValue("system", "firmwarebuildtime", kFirmwareBuildTime);
    initSystemInfo();
    initNetworkEnv(1);
    Audio_Setting();
    initial_vcodec(kCodecDevice);
    MotionDetection_Setting();
    Image_Setting();
    Sequential_Setting();
    loadScheduleConfig();
}

// Text that is not a dotted address adds no route, so a configured value can be passed in
// unchecked. The all-ones netmask limits each route to its single destination.
void addHostRoute(const std::string& destination)
{
    if (isDottedAddress(destination.c_str()))
        runTool({tool::kRoute, "add", "-net", destination, "netmask", "255.255.255.255", "dev", tool::kInterface},
                tool::kToolMs);
}

} // namespace

void rebootMailTexts(char* subject, int subjectSize, char* body, int bodySize)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024/01. Text beyond
    // subjectSize is cut, with the terminator kept.
    std::snprintf(subject, size_t(subjectSize), "%s ReBoot at %04d/%02d/%02d %02d:%02d:%02d IP:%s", kModelDesignation,
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  getConfigValue("network", "ipaddress", nullptr, ""));
    std::snprintf(body, size_t(bodySize), "%s Restart...", kModelDesignation);
}

int StartDevice()
{
    runTool({tool::kBusPrep, "0", kBusTiming}, tool::kToolMs);

    CheckConfigFile();
    // Success is 1 here, whereas initSem below reports it as 0.
    if (initShareMem() != 1) {
        std::fprintf(stderr, "ctlhub: cannot create the shared memory\n");
        return -1;
    }
    SetConfigFile();
    FixConfig();
    SetConfigOperation();

    // Without userpass01 the account keeps the password it has.
    if (const tag_IniElement* password = store().find("security", "userpass01"))
        applyAccountPassword(password->value);

    startSupervised({tool::kEventEngine});

    if (initSem() != 0) {
        std::fprintf(stderr, "ctlhub: cannot create the semaphore sets\n");
        return -1;
    }
    logConfigFileReports();
    // Writers may start as soon as the sets exist, and bringing the device up
    // applies staged values: no transaction may be staged meanwhile.
    const int storeSemId = hubIpc().storeSemId;
    P_Sem(storeSemId, store_sem::kLock);
    bringUpDevice();
    // Nothing between the two calls returns early; a return added there would leave the lock held.
    V_Sem(storeSemId, store_sem::kLock);

    char subject[100], body[100];
    rebootMailTexts(subject, sizeof subject, body, sizeof body);
    SendTextMail(subject, body);

    setLiveValue("process", "ctlhub", "1");
    std::error_code ignored;
    // An existing directory is no error, and a real failure does not stop the start-up.
    std::filesystem::create_directories(devicePath(kServerRunDirectory), ignored);
    Portlink_Setting();
    std::printf("-------------%d---------------------------------------\n", kBootMarker);

    for (const char* destination : kHostRoutes)
        addHostRoute(destination);
    addHostRoute(getConfigValue("multicast", "ipaddress", nullptr, ""));
    return 0;
}

} // namespace hub
