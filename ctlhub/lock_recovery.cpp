#include "lock_recovery.h"

#include "ipc_objects.h"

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

bool processGone(int pid)
{
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    // A zombie has ended; only its parent has not collected it yet.
    std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(stat.c_str(), "re");
    if (f == nullptr)
        return false;
    char line[512] = "";
    bool zombie = false;
    if (std::fgets(line, sizeof line, f) != nullptr) {
        std::string text(line);
        size_t close = text.rfind(')');  // the command name may hold spaces and parentheses
        zombie = close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    }
    std::fclose(f);
    return zombie;
}

} // namespace

int deadStoreLockHolder(int storeSemId)
{
    if (semctl(storeSemId, kStoreLock, GETVAL) != 0)
        return 0;
    int holder = semctl(storeSemId, kStoreLock, GETPID);
    if (holder <= 0 || holder == getpid() || !processGone(holder))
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
    if (SetSemVal(storeSemId, kStoreLock, 1) < 0)
        return false;
    char message[96];
    std::snprintf(message, sizeof message, "SYS: store lock of ended process %d released", holder);
    std::printf("ctlhub: %s\n", message + 5);
    log_main(message);
    return true;
}

} // namespace hub
