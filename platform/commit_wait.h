#pragma once
// Waiting for ctlhub to apply a commit this process posted (startProcess). The
// commit passes the store lock to ctlhub, which applies the staged values, sets
// `additional`/`processsuccess` to "1" and releases the lock. ctlhub waits on
// the commit signal between passes and takes a commit at once; a commit nobody
// takes, or a pass whose process ended, is never applied, and the writer must
// not wait for it or report it as applied.

enum class CommitOutcome {
    Applied,    // processsuccess went "1"
    NotSaved,   // applied, but the configuration file could not be saved ("2")
    NotTaken,   // nobody took the commit: withdrawn, nothing applied
    OwnerEnded, // the process applying it ended before it finished
    TimedOut,   // still applying at the limit
};

struct CommitWaitLimits {
    int takeMs;  // for ctlhub to take the commit
    int applyMs; // for the whole pass
};

// Polls processSuccess (the live flag) until it leaves '0'. On NotTaken and
// OwnerEnded the lock is this process's again: dropStaged() removes every
// staged value and mark (nothing of the transaction may be applied later) and
// the lock is released. On TimedOut the pass still holds the lock.
CommitOutcome waitForCommit(int storeSemId, const volatile char* processSuccess, CommitWaitLimits limits,
                            void (*dropStaged)());

// Text for logs and replies.
const char* commitOutcomeText(CommitOutcome outcome);
