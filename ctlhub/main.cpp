// ctlhub: creates every IPC object and the configuration store at boot, then
// applies the store's committed transactions.
#include "apply_loop.h"
#include "ipc_objects.h"
#include "store_owner.h"

#include <csignal>
#include <cstdio>

namespace {

volatile sig_atomic_t stopRequested = 0;

void onStopSignal(int) { stopRequested = 1; }

void installStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the commit wait returns at once
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main()
{
    installStopHandlers();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    hub::CheckConfigFile();
    if (hub::initShareMem() != 1) {
        std::fprintf(stderr, "ctlhub: cannot create the shared memory\n");
        return 1;
    }
    hub::SetConfigFile();
    hub::FixConfig();
    hub::SetConfigOperation();
    if (hub::initSem() != 0) {
        std::fprintf(stderr, "ctlhub: cannot create the semaphore sets\n");
        return 1;
    }
    std::printf("ctlhub: store ready (%d rows)\n", hub::store().count);
    int status = hub::ApplyLoop(stopRequested);
    std::printf("ctlhub: stopped\n");
    return status;
}
