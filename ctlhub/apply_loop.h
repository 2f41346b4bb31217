#pragma once
#include <csignal>

namespace hub {

// ctlhub's loop after start-up: waits on the commit signal, runs an apply pass
// for each commit and releases the store lock; between commits it frees the
// lock of a writer that died holding it. Returns 0 once stop is set, 1 when the
// store's semaphore set is gone.
int ApplyLoop(const volatile sig_atomic_t& stop);

} // namespace hub
