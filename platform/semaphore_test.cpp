#include "semaphore.h"
#include "sysv_ipc.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr int kKey = 4711;

int semValue(int id, int n) { return semctl(id, n, GETVAL); }
} // namespace

TEST(Semaphore, CreateOrOpenAndOnlyTheCreatorRemoves)
{
    std::unique_ptr<Semaphore> creator(Semaphore::createNew(kKey, 3));
    ASSERT_NE(creator, nullptr);
    EXPECT_EQ(creator->mode(), Semaphore::kCreator);
    EXPECT_EQ(semValue(creator->id(), 2), 0);
    semid_ds info{};
    ASSERT_EQ(semctl(creator->id(), 0, IPC_STAT, &info), 0);
    EXPECT_EQ(info.sem_perm.mode & 0777, 0600u);

    std::unique_ptr<Semaphore> opener(Semaphore::createNew(kKey, 3));
    ASSERT_NE(opener, nullptr);
    EXPECT_EQ(opener->mode(), Semaphore::kOpener);
    EXPECT_EQ(opener->id(), creator->id());
    opener.reset();
    EXPECT_EQ(OpenSem(kKey, 3), creator->id());
    creator.reset();
    EXPECT_EQ(OpenSem(kKey, 3), -1);
}

TEST(Semaphore, ExplicitModeMakesOneCall)
{
    EXPECT_EQ(Semaphore::createNew(Semaphore::kOpener, kKey, 1), nullptr);  // nothing to open
    std::unique_ptr<Semaphore> created(Semaphore::createNew(Semaphore::kCreator, kKey, 1));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(Semaphore::createNew(Semaphore::kCreator, kKey, 1), nullptr);  // exists already
    std::unique_ptr<Semaphore> opened(Semaphore::createNew(7, kKey, 1));      // any other mode opens
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->mode(), 7);
    opened.reset();
    EXPECT_NE(OpenSem(kKey, 1), -1);
}

TEST(Semaphore, SetValPAndVWithoutUndo)
{
    std::unique_ptr<Semaphore> sem(Semaphore::createNew(kKey, 2));
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(sem->SetVal(2, 1), -1);
    EXPECT_EQ(sem->SetVal(-1, 1), -1);
    ASSERT_EQ(sem->SetVal(1, 1), 0);
    EXPECT_EQ(sem->P(1), 0);
    EXPECT_EQ(P_Sem_nw(sem->id(), 1), -1);
    EXPECT_EQ(sem->V(1), 0);
    EXPECT_EQ(semValue(sem->id(), 1), 1);

    // A process that dies holding the semaphore leaves it taken.
    pid_t child = fork();
    if (child == 0)
        _exit(sem->P(1) == 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(semValue(sem->id(), 1), 0);
}
