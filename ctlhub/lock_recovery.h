#pragma once
#include "store_rows.h"

// The store lock (semaphore 0 of set 1201) is taken by a writer and released by
// another process (ctlhub, after applying its commit), so the undo flag cannot
// free it when a writer dies. The kernel keeps, for every semaphore, the pid of
// the last process whose operation on it succeeded: while the lock is taken and
// no commit is pending, that is the writer holding it. When that process no
// longer runs, nobody will ever release the lock.
namespace hub {

// The pid holding the store lock when it died holding it: the lock is taken, no
// commit is pending and its taker is gone (or a zombie). 0 otherwise.
int deadStoreLockHolder(int storeSemId);

// Frees the store lock of a dead writer: drops everything it staged (nothing of
// a transaction that never committed may be applied later) and sets the lock to
// 1. True when it did.
bool RecoverStoreLock(int storeSemId, const StoreRows& rows);

} // namespace hub
