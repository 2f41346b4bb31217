#include "commit_wait.h"

#include "spawn.h"
#include "sysv_ipc.h"

#include <chrono>
#include <sys/sem.h>
#include <thread>

namespace {
constexpr int kStoreLock = 0;
constexpr int kCommitSignal = 1;
constexpr auto kPoll = std::chrono::milliseconds(10);

// Takes back the lock a commit handed over, drops what was staged and frees it.
void giveUpCommit(int storeSemId, void (*dropStaged)())
{
    dropStaged();
    V_Sem_handover(storeSemId, kStoreLock);
}

// The process that took the commit, when it has ended; 0 while it runs or
// while the commit has not been taken.
int endedApplier(int storeSemId)
{
    if (semctl(storeSemId, kCommitSignal, GETVAL) != 0)
        return 0;
    int taker = semctl(storeSemId, kCommitSignal, GETPID);
    return taker > 0 && processEnded(taker) ? taker : 0;
}
} // namespace

CommitOutcome waitForCommit(int storeSemId, const volatile char* processSuccess, CommitWaitLimits limits,
                            void (*dropStaged)())
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto takeDeadline = start + std::chrono::milliseconds(limits.takeMs);
    const auto applyDeadline = start + std::chrono::milliseconds(limits.applyMs);
    bool taken = false;
    while (processSuccess[0] == '0') {
        auto now = Clock::now();
        if (!taken)
            taken = semctl(storeSemId, kCommitSignal, GETVAL) == 0;
        if (!taken && now >= takeDeadline) {
            // Either ctlhub takes the commit or this process takes it back.
            if (P_Sem_handover_nw(storeSemId, kCommitSignal) == 1) {
                giveUpCommit(storeSemId, dropStaged);
                return CommitOutcome::NotTaken;
            }
            taken = true;
        }
        if (taken && endedApplier(storeSemId) != 0 && processSuccess[0] == '0') {
            giveUpCommit(storeSemId, dropStaged);
            return CommitOutcome::OwnerEnded;
        }
        if (now >= applyDeadline)
            return CommitOutcome::TimedOut;
        std::this_thread::sleep_for(kPoll);
    }
    return processSuccess[0] == '2' ? CommitOutcome::NotSaved : CommitOutcome::Applied;
}

const char* commitOutcomeText(CommitOutcome outcome)
{
    switch (outcome) {
    case CommitOutcome::Applied:
        return "applied";
    case CommitOutcome::NotSaved:
        return "applied but not saved: the configuration file could not be written";
    case CommitOutcome::NotTaken:
        return "control daemon not running, nothing applied";
    case CommitOutcome::OwnerEnded:
        return "control daemon ended while applying";
    case CommitOutcome::TimedOut:
        return "not applied within the time limit";
    }
    return "";
}
