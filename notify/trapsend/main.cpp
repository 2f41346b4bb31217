// trapsend: sends the trap requests other programs queue in the trap slots as
// SNMPv1 traps to the two receivers of section snmp, and a cold-start trap at
// every start. Runs until the process is ended.
#include "trap_sender.h"

#include "ipc_layout.h"
#include "store_loader.h"
#include "sysv_ipc.h"
#include "tick_clock.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr char kStoreLibrary[] = "/userdisk/cfgcore.so";
constexpr useconds_t kPollUs = 200000;
constexpr int kColdStartWaitMs = 5000;

// Returns a copy of a store value, cut at 101 bytes if no terminator comes earlier; a null result
// becomes an empty string.
std::string liveValue(const char* section, const char* key)
{
    const char* value = store::getConfigValue(section, key, 0, nullptr);
    return value != nullptr ? std::string(value, strnlen(value, 101)) : std::string();
}

TrapSettings readSettings()
{
    TrapSettings settings;
    // Builds the keys trapserver01, trapcomm01, trapserver02 and trapcomm02; receiver n goes to
    // index n - 1.
    for (int n = 1; n <= 2; ++n) {
        char key[32];
        std::snprintf(key, sizeof key, "trapserver%02d", n);
        settings.receiver[n - 1].address = liveValue("snmp", key);
        std::snprintf(key, sizeof key, "trapcomm%02d", n);
        settings.receiver[n - 1].community = liveValue("snmp", key);
    }
    settings.agentAddress = liveValue("network", "ipaddress");
    return settings;
}

int fail(const char* message)
{
    std::printf("%s\n", message);
    return 1;
}

} // namespace

int main()
{
    // Line buffering makes each message appear at its newline even when the output is a pipe or a
    // file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The store library has to be open before the first readSettings() call in the loop.
    if (openDLL(kStoreLibrary) == nullptr)
        return fail("[trapsend]DLL Open Error...");
    auto segment = AttachShm<tag_SNMP_Trap_Buffer>(ipc::kTrapKey, ipc::kTrapSize);
    if (segment.failure == ShmFailure::kMissing)
        return fail("[trapsend]Share Memory Open Error...");
    if (!segment)
        return fail("[trapsend]Share Memory Get Error...");
    int semId = OpenSem(ipc::kTrapSemKey, kTrapSlots);
    if (semId < 0)
        return fail("[trapsend]Semaphore Open Error...");
    tag_SNMP_Trap_Buffer* slots = segment.address;

    // The cold-start trap goes through slot 0 like any other request, and the first passes of the
    // loop below send it. A failure here costs just that trap, so the program carries on.
    if (!queueColdStart(slots, semId, kColdStartWaitMs))
        std::printf("[trapsend] slot 0 stays taken; no cold-start trap\n");
    const unsigned hz = GetTicksPerSec();
    for (;;) {
        // Settings are read anew for each pass, so a changed receiver is used without a restart.
        // The time stamp is also taken once per pass and shared by all traps sent in it.
        const TrapSettings settings = readSettings();
        servePass(slots, semId, settings, timeTicksOf(GetTicksSinceBoot(), hz));
        usleep(kPollUs);
    }
}
