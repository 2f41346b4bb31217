/*
 * Frees the store lock of a writer that died before committing. RecoverStoreLock relies on
 * deadStoreLockHolder for every condition and touches the store only when that returns a pid.
 */
#include "lock_recovery.h"

#include "ipc_objects.h"

#include "spawn.h"
#include "sysv_ipc.h"
#include "system_log.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/sem.h>
#include <unistd.h>

namespace hub {
namespace {
constexpr int kStoreLock = store_sem::kLock;
constexpr int kCommitSignal = store_sem::kCommitSignal;
} // namespace

int deadStoreLockHolder(int storeSemId)
{
    // A failed semctl gives -1 and also ends here, so an unreadable semaphore is not taken for a
    // held lock.
    if (semctl(storeSemId, kStoreLock, GETVAL) != 0)
        return 0;
    int holder = semctl(storeSemId, kStoreLock, GETPID);
    if (holder <= 0 || holder == getpid() || !processEnded(holder))
        return 0;
    // Read last: a commit posted before the writer ended is seen here, and its
    // pass releases the lock.
    if (semctl(storeSemId, kCommitSignal, GETVAL) != 0)
        return 0;
    return holder;
}

bool RecoverStoreLock(int storeSemId, const StoreRows& rows)
{
    int holder = deadStoreLockHolder(storeSemId);
    if (holder == 0)
        return false;
    rows.clearMarks();
    // Marks go first: at 1 the next writer may enter and stage rows that a later clear would drop.
    if (SetSemVal(storeSemId, kStoreLock, 1) < 0)
        return false;
    char message[96];
    std::snprintf(message, sizeof message, "SYS: store lock of ended process %d released", holder);
    std::printf("ctlhub: %s\n", message + 5);
    log_main(message);
    return true;
}

} // namespace hub
