/*
 * Turns semaphore and shared-memory calls into short functions with fixed flags. Semaphore steps
 * go through semStep, or timedTake when the wait is bounded, and callers pick undo or handover by
 * the function they call. Success values differ: blocking takes and gives return 0, the _nw takes
 * and SetSemVal return 1.
 */
#include "sysv_ipc.h"

#include "ipc_layout.h"

#include <cerrno>
#include <ctime>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace {
int semStep(int id, int n, int delta, int flags)
{
    sembuf op{static_cast<unsigned short>(n), static_cast<short>(delta), static_cast<short>(flags)};
    return semop(id, &op, 1);
}
} // namespace

extern "C" {

int OpenSem(int key, int count) { return semget(key, count, 0); }

// IPC_EXCL makes this fail with -1 when the key exists, so only one creator succeeds.
int CreateSem(int key, int count) { return semget(key, count, IPC_CREAT | IPC_EXCL | ipc::kObjectMode); }

int SetSemVal(int id, int n, int value) { return semctl(id, n, SETVAL, value) == -1 ? -1 : 1; }

int P_Sem(int id, int n) { return semStep(id, n, -1, SEM_UNDO); }

int P_Sem_nw(int id, int n) { return semStep(id, n, -1, IPC_NOWAIT | SEM_UNDO) == 0 ? 1 : -1; }

int V_Sem(int id, int n) { return semStep(id, n, +1, SEM_UNDO); }

int RemoveSem(int id) { return semctl(id, 0, IPC_RMID); }

int OpenShm(int key, int size) { return shmget(key, size, 0); }

int CreateShm(int key, int size) { return shmget(key, size, IPC_CREAT | IPC_EXCL | ipc::kObjectMode); }

void* GetShmBuffer(int id) { return shmat(id, nullptr, 0); }

// Only detaches; the segment itself stays.
int RemoveShm(void* addr) { return shmdt(addr); }

} // extern "C"

ShmAttachment<void> attachShmId(int id)
{
    if (id < 0)
        return {};
    void* at = GetShmBuffer(id);
    if (at == reinterpret_cast<void*>(-1))
        return {nullptr, id, ShmFailure::kNotAttached};
    return {at, id, ShmFailure::kNone};
}

ShmAttachment<void> attachShmSegment(int key, int size) { return attachShmId(OpenShm(key, size)); }

namespace {
int timedTake(int id, int n, int timeoutMs, int flags)
{
    sembuf op{static_cast<unsigned short>(n), -1, static_cast<short>(flags)};
    // 2500 ms becomes 2 s and 500000000 ns.
    timespec t{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    if (semtimedop(id, &op, 1, &t) == 0)
        return 0;
    // EAGAIN is the expired wait; a signal also ends it and is not retried here.
    return (errno == EAGAIN || errno == EINTR) ? -2 : -1;
}
} // namespace

int P_Sem_timed(int id, int n, int timeoutMs) { return timedTake(id, n, timeoutMs, SEM_UNDO); }

int P_Sem_handover_timed(int id, int n, int timeoutMs) { return timedTake(id, n, timeoutMs, 0); }

int P_Sem_handover_nw(int id, int n) { return semStep(id, n, -1, IPC_NOWAIT) == 0 ? 1 : -1; }

int V_Sem_handover(int id, int n) { return semStep(id, n, +1, 0); }
