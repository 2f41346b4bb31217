// ctlhub: creates every IPC object and the configuration store at boot, brings
// the device up from the stored settings, then applies the store's committed
// transactions.
#include "apply_loop.h"
#include "boot_sequence.h"
#include "process_control.h"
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
    action.sa_flags = 0; // no restart: the commit wait returns at once
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main()
{
    installStopHandlers();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (hub::StartDevice() != 0) {
        hub::stopBackground();
        return 1;
    }
    std::printf("ctlhub: device up (%d rows)\n", hub::store().count);
    int status = hub::ApplyLoop(stopRequested);
    // On the board ctlhub runs until power-off; stopped on a PC, it ends what it started.
    hub::stopBackground();
    std::printf("ctlhub: stopped\n");
    return status;
}
