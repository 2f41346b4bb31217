/*
 * Tests of semaphore sets against the real kernel, covering who creates and who removes a set, the
 * range check, and what happens to a semaphore when its holder dies. Every test uses the same key,
 * so each relies on the creator object of the one before having removed its set. The last test
 * forks a child per case, lets it take the semaphore, kills it and reads the value left behind.
 */
#include "semaphore.h"
#include "sysv_ipc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr int kKey = 4711;

// Asks the kernel directly, so the checks do not rest on the class under test.
int semValue(int id, int n) { return semctl(id, n, GETVAL); }
} // namespace

TEST(Semaphore, CreateOrOpenAndOnlyTheCreatorRemoves)
{
    std::unique_ptr<Semaphore> creator(Semaphore::createNew(kKey, 3));
    ASSERT_NE(creator, nullptr);
    EXPECT_EQ(creator->mode(), Semaphore::kCreator);
    // A new set starts at 0, meaning taken, so a creator has to call SetVal before anyone can pass
    // P.
    EXPECT_EQ(semValue(creator->id(), 2), 0);
    semid_ds info{};
    ASSERT_EQ(semctl(creator->id(), 0, IPC_STAT, &info), 0);
    // The low nine bits are the access rights: read and alter for the owner, nothing for group and
    // others.
    EXPECT_EQ(info.sem_perm.mode & 0777, 0600u);

    std::unique_ptr<Semaphore> opener(Semaphore::createNew(kKey, 3));
    ASSERT_NE(opener, nullptr);
    EXPECT_EQ(opener->mode(), Semaphore::kOpener);
    EXPECT_EQ(opener->id(), creator->id());
    // Deleting the opener must leave the set in place, which the lookup on the next line confirms.
    opener.reset();
    EXPECT_EQ(OpenSem(kKey, 3), creator->id());
    creator.reset();
    EXPECT_EQ(OpenSem(kKey, 3), -1);
}

TEST(Semaphore, ExplicitModeMakesOneCall)
{
    EXPECT_EQ(Semaphore::createNew(Semaphore::kOpener, kKey, 1), nullptr); // nothing to open
    std::unique_ptr<Semaphore> created(Semaphore::createNew(Semaphore::kCreator, kKey, 1));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(Semaphore::createNew(Semaphore::kCreator, kKey, 1), nullptr); // exists already
    // The mode is stored as given, so this object reports 7. As that is not the creator mode,
    // deleting it leaves the set alone.
    std::unique_ptr<Semaphore> opened(Semaphore::createNew(7, kKey, 1));    // any other mode opens
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->mode(), 7);
    opened.reset();
    EXPECT_NE(OpenSem(kKey, 1), -1);
}

TEST(Semaphore, SetValPAndV)
{
    std::unique_ptr<Semaphore> sem(Semaphore::createNew(kKey, 2));
    ASSERT_NE(sem, nullptr);
    // The set has members 0 and 1, so 2 is the first number past the end.
    EXPECT_EQ(sem->SetVal(2, 1), -1);
    EXPECT_EQ(sem->SetVal(-1, 1), -1);
    ASSERT_EQ(sem->SetVal(1, 1), 0);
    EXPECT_EQ(sem->P(1), 0);
    // The value is 0 after P, so a take without waiting must fail at once and not block.
    EXPECT_EQ(P_Sem_nw(sem->id(), 1), -1);
    EXPECT_EQ(sem->V(1), 0);
    EXPECT_EQ(semValue(sem->id(), 1), 1);
}

// A process killed while it holds a semaphore it took for itself gives it back;
// the store set's hand-over calls leave it taken for the dead-holder recovery.
TEST(Semaphore, WhatADeadProcessHeldIsGivenBackUnlessHandedOver)
{
    struct Case {
        const char* take;
        bool (*takeIt)(int id);
        int valueAfterDeath;
    };
    const Case cases[] = {
        {"P_Sem", [](int id) { return P_Sem(id, 0) == 0; }, 1},
        {"P_Sem_nw", [](int id) { return P_Sem_nw(id, 0) == 1; }, 1},
        {"P_Sem_timed", [](int id) { return P_Sem_timed(id, 0, 1000) == 0; }, 1},
        {"Semaphore::P",
         [](int id) {
             // The object is deleted when the function returns, but the semaphore stays taken: the
             // undo record belongs to the process, not to the object.
             std::unique_ptr<Semaphore> opened(Semaphore::createNew(Semaphore::kOpener, kKey, 1));
             return opened && opened->id() == id && opened->P(0) == 0;
         },
         1},
        {"P_Sem_handover_timed", [](int id) { return P_Sem_handover_timed(id, 0, 1000) == 0; }, 0},
        {"P_Sem_handover_nw", [](int id) { return P_Sem_handover_nw(id, 0) == 1; }, 0},
    };
    for (const Case& c : cases) {
        // A fresh set for each case keeps one case's leftover value out of the next; it is removed
        // at the end of the loop body.
        std::unique_ptr<Semaphore> sem(Semaphore::createNew(Semaphore::kCreator, kKey, 1));
        ASSERT_NE(sem, nullptr);
        ASSERT_EQ(sem->SetVal(0, 1), 0);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        if (child == 0) {
            char taken = c.takeIt(sem->id()) ? 1 : 0;
            (void)!write(ready[1], &taken, 1);
            // The child stays alive while holding the semaphore, so that it ends by the kill below
            // and never by a normal exit.
            pause();
            _exit(0);
        }
        char taken = 0;
        // Waiting for this byte makes sure the take has been tried before the value is read and
        // the child is killed.
        ASSERT_EQ(read(ready[0], &taken, 1), 1) << c.take;
        close(ready[0]);
        close(ready[1]);
        EXPECT_EQ(taken, 1) << c.take;
        EXPECT_EQ(semValue(sem->id(), 0), 0) << c.take;
        kill(child, SIGKILL);
        // Undo is applied while the process exits, so the value is read only after the child has
        // been collected.
        waitpid(child, nullptr, 0);
        EXPECT_EQ(semValue(sem->id(), 0), c.valueAfterDeath) << c.take;
    }
}
