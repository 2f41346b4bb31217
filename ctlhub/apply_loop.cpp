#include "apply_loop.h"

#include "apply_pass.h"
#include "ipc_objects.h"
#include "lock_recovery.h"
#include "process_control.h"
#include "store_owner.h"

#include "sysv_ipc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hub {
namespace {
constexpr int kStoreLock = store_sem::kLock;
constexpr int kCommitSignal = store_sem::kCommitSignal;
// How often a wait without commits looks for a dead lock holder.
constexpr int kHolderCheckMs = 1000;
} // namespace

int ApplyLoop(const volatile sig_atomic_t& stop)
{
    const int semId = hubIpc().storeSemId;
    while (!stop) {
        int taken = P_Sem_handover_timed(semId, kCommitSignal, kHolderCheckMs);
        reapBackground();
        // A stop signal reaches ctlhub before any child it ended is reaped.
        if (!stop)
            restartDeadChildren();
        if (taken == 0) {
            RunApplyPass();
            V_Sem_handover(semId, kStoreLock);
        } else if (taken == -2) {
            RecoverStoreLock(semId, store());
        } else {
            std::fprintf(stderr, "ctlhub: commit semaphore: %s\n", std::strerror(errno));
            return 1;
        }
    }
    return 0;
}

} // namespace hub
