// devupnp: announces the device on the local network as a UPnP basic device
// and serves its description document.
//
//   devupnp start    runs until SIGINT; ctlhub's hand-shake goes through the
//                    flags process/devupnp1 (this process) and devupnp2 (the
//                    watcher), which hold ids while running and "0" once stopped
//   devupnp stop     removes the pid file and the record file; the running
//                    daemon's watcher then stops UPnP
#include "devupnp_files.h"
#include "upnp_device.h"

#include "daemon_record.h"
#include "device_root.h"
#include "spawn.h"
#include "store_loader.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kPriority = -15;
constexpr auto kWatchStep = std::chrono::seconds(1);

void record(const char* text) { appendRecord(devupnp_files::kRecord, text); }

bool pidFilePresent()
{
    struct stat st;
    return stat(devicePath(devupnp_files::kPid).c_str(), &st) == 0;
}

void removePidFile() { unlink(devicePath(devupnp_files::kPid).c_str()); }
void removeRecordFile() { unlink(devicePath(devupnp_files::kRecord).c_str()); }

// Writes a flag of section process in place: its row value, a decimal id or "0".
void writeFlag(const char* key, long id)
{
    char* value = store::getConfigValue("process", key, 0, nullptr);
    if (value != nullptr)
        std::snprintf(value, 16, "%ld", id);
}

// nuvraDeviceUpnpDisableDetect: marks itself in devupnp2, waits for the pid
// file to go, then stops UPnP and clears both flags.
void watch()
{
    StoreBinding store;
    if (!store.bound()) {
        removePidFile();
        std::_Exit(-2);
    }
    writeFlag("devupnp2", static_cast<long>(gettid()));
    while (pidFilePresent())
        std::this_thread::sleep_for(kWatchStep);
    std::printf("UPnp Stoping....==============\n");
    upnp_NuvraDeviceStop();
    std::printf("UPnp Stopped....==============\n");
    std::fflush(stdout);
    writeFlag("devupnp1", 0);
    writeFlag("devupnp2", 0);
}

int start()
{
    // SIGINT is taken by sigwait only; every thread (the library's included) inherits the mask.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    removeRecordFile();
    if (!writePidFile(devupnp_files::kPid, getpid()))
        std::fprintf(stderr, "devupnp: cannot write %s\n", devupnp_files::kPid);
    setpriority(PRIO_PROCESS, 0, kPriority);

    if (upnp_NuvraDeviceWriteXML() != 0) {
        record("UPNP : upnp_NuvraDeviceWriteXML Error\n");
        removePidFile();
        return -1;
    }
    {
        StoreBinding store;
        if (!store.bound()) {
            record("UPNP : OpenDll /userdisk/cfgcore.so Error\n");
            removePidFile();
            return -2;
        }
        const std::string address = announcedAddress(store.value("network", "ipaddress"));
        writeFlag("devupnp1", static_cast<long>(getpid()));
        const std::string webRoot = devicePath(devupnp_files::kWebRoot);
        // Port 0: the library takes its own HTTP port (49152 and up).
        upnp_NuvraDeviceStart(address.c_str(), 0, devupnp_files::kDocumentName, webRoot.c_str());
    }
    std::thread watcher(watch);
    int signal = 0;
    while (sigwait(&interrupt, &signal) != 0 || signal != SIGINT) {
    }
    removePidFile();
    removeRecordFile();
    watcher.join(); // the watcher stops UPnP and clears the flags within a second
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc == 2 ? argv[1] : "";
    if (command == "start")
        return start();
    if (command == "stop") {
        removePidFile();
        removeRecordFile();
        return 0;
    }
    record("UPNP : Cmd Error\n");
    return -4;
}
