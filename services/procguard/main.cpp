// procguard: the software watchdog. Every 100 ms it pulses the PTZ LED on
// request, restarts diwatch (as its own child) after 10 s without a heartbeat
// and, every 4 s, flushes the file cache when free memory runs low.
#include "child_supervisor.h"
#include "watchdog.h"

#include "cache_flush.h"
#include "digital_io.h"
#include "ini_element.h"
#include "store_loader.h"
#include "time_arith.h"
#include "vcodec.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

constexpr char kStoreLibrary[] = "/userdisk/cfgcore.so";
constexpr char kCodecDevice[] = "/dev/vcodec";
constexpr useconds_t kPassUs = 100000;

// The handler only sets this flag, a type that may be written from a signal handler; the loop in
// main() does the real work of ending.
volatile sig_atomic_t stopRequested = 0;
void onStopSignal(int) { stopRequested = 1; }

void printTime()
{
    char when[64] = "";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Z %Y", &local);
    std::printf("%s\n", when);
}

} // namespace

int main()
{
    // Line buffering lets each line out as it is printed, even when stdout is a file or a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    void* library = openDLL(kStoreLibrary);
    if (library == nullptr)
        return 1;
    if (vcodex_open(kCodecDevice) < 0)
        return -1;
    // The rows are looked up once and then read through these pointers on each pass; Watchdog
    // skips the part whose pointer is null.
    tag_IniElement* heartbeat = store::getConfigValueExist("process", "diwatch");
    tag_IniElement* encodeStart = store::getConfigValueExist("additional", "isencodestart");
    char* ptzRequest = store::getConfigValue("event", "ptzledstatus", 0, nullptr);

    ChildSupervisor diwatch("diwatch");
    WatchdogHooks hooks;
    hooks.ptzLed = [](bool on) { on ? ioc_led_ptz_seton() : ioc_led_ptz_setoff(); };
    // The lambda holds diwatch by reference, so diwatch is declared before the watchdog and
    // outlives it.
    hooks.restart = [&](tag_IniElement& row) {
        std::printf("[ReatartProcess]  Restart %s.....\n", row.name);
        printTime();
        pid_t pid = diwatch.restart();
        std::printf("%s's PID =%d\n", row.name, int(pid));
    };
    hooks.flushCache = flushFileCacheWhenLow;
    Watchdog watchdog(heartbeat, encodeStart, ptzRequest, hooks);
    while (!stopRequested) {
        TimePair now{};
        GetBootOfTime(&now);
        watchdog.pass(now);
        // Collects a diwatch that ended by itself, so it does not stay a zombie. It is started
        // again only once the heartbeat count reaches its limit.
        diwatch.reap();
        usleep(kPassUs);
    }
    // The destructor only collects an ended child, so a running diwatch has to be stopped here.
    diwatch.stopChild();
    vcodex_close();
    closeDLL(library);
    return 0;
}
