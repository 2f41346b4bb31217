/*
 * Creates or opens a System V semaphore set and takes or gives its members one at a time. P and V
 * both go through one helper, so they share the undo behaviour, and the mode chosen at creation
 * decides what the destructor does.
 */
#include "semaphore.h"

#include "ipc_layout.h"

#include <sys/ipc.h>
#include <sys/sem.h>

namespace {
int step(int id, int n, int delta)
{
    // The kernel keeps the undo amount per process, so a P and its matching V cancel out only when
    // the same process makes both.
    sembuf op{static_cast<unsigned short>(n), static_cast<short>(delta), SEM_UNDO};
    return semop(id, &op, 1);
}
} // namespace

Semaphore* Semaphore::createNew(int key, int count)
{
    // IPC_EXCL makes this fail when the set exists, so exactly one process becomes the creator
    // that later removes it.
    int id = semget(key, count, IPC_CREAT | IPC_EXCL | ipc::kObjectMode);
    if (id != -1)
        return new Semaphore(id, kCreator, count, key);
    id = semget(key, count, 0);
    if (id != -1)
        return new Semaphore(id, kOpener, count, key);
    return nullptr;
}

Semaphore* Semaphore::createNew(int mode, int key, int count)
{
    int id = mode == kCreator ? semget(key, count, IPC_CREAT | IPC_EXCL | ipc::kObjectMode) : semget(key, count, 0);
    return id == -1 ? nullptr : new Semaphore(id, mode, count, key);
}

Semaphore::~Semaphore()
{
    if (mode_ == kCreator)
        semctl(id_, 0, IPC_RMID);
}

int Semaphore::SetVal(int n, int value)
{
    if (n < 0 || n >= count_)
        return -1;
    return semctl(id_, n, SETVAL, value);
}

int Semaphore::P(int n) { return step(id_, n, -1); }

int Semaphore::V(int n) { return step(id_, n, +1); }
