// The IPC objects ctlhub creates at boot and their initial contents.
#include "store_test_support.h"

#include "lock_recovery.h"

#include "bounded_waits.h"
#include "ipc_layout.h"
#include "snmp_trap_buffer.h"
#include "sysv_ipc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace store_test;

namespace {

// Boots the store afresh in a temporary root for each test, then looks at the objects from outside
// by their keys.
class IpcObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The template has to be in place first, because booting builds the configuration segment
        // from the INI file.
        root_.writeFile("/userdisk/sys_config.ini", templateIni());
        ASSERT_TRUE(bootStore());
    }

    static void* attach(int key)
    {
        // Size 0 and no create flag find an existing segment but never make one, so a missing
        // object shows as null.
        int id = shmget(key, 0, 0);
        return id < 0 ? nullptr : shmat(id, nullptr, SHM_RDONLY);
    }

    TempDeviceRoot root_;
};

TEST_F(IpcObjects, SegmentsHaveTheirSizesModeAndDirectorySlots)
{
    // Keys and sizes are written as plain numbers, so a changed constant in the layout header
    // fails here. Slot -1 marks a segment without a directory entry, for which the slot checks are
    // skipped.
    struct Case {
        int key;
        size_t size;
        int slot;
    } cases[] = {
        {1201, 4 + 618 * 236, 0}, {1234, 9437184, 1}, {1237, 80640, 3}, {1238, 2401204, 4}, {1239, 228, 5},
        {1240, 400220, 6},        {1241, 1206720, 7}, {1242, 1340, 8},  {2224, 3994216, 9}, {2192, 92776, 10},
        {1245, 5660, 11},         {1246, 24, 12},     {1247, 580, 13},  {1248, 2200, 14},   {1200, 576, -1},
    };
    const tag_ShmMutex* directory = hub::hubIpc().directory;
    for (const Case& c : cases) {
        int id = shmget(c.key, 0, 0);
        ASSERT_GE(id, 0) << c.key;
        shmid_ds info{};
        ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
        EXPECT_EQ(info.shm_segsz, c.size) << c.key;
        // The mode field can also carry kernel status flags, so only the nine permission bits are
        // compared.
        EXPECT_EQ(info.shm_perm.mode & 0777, 0600) << c.key;
        if (c.slot >= 0) {
            EXPECT_EQ(int(directory[c.slot].id), id) << c.key;
            EXPECT_EQ(uint32_t(directory[c.slot].size), c.size) << c.key;
            EXPECT_EQ(uint32_t(directory[c.slot].address), 0u) << c.key;
        }
    }
    // No segment of the table above uses these two slots, so they keep the zero size of the
    // cleared directory.
    for (int unused : {2, 15})
        EXPECT_EQ(uint32_t(directory[unused].size), 0u);
    const uint8_t* slot0 = reinterpret_cast<const uint8_t*>(&directory[0]);
    // 4 + 618 * 236 is 145852, or hex 000239bc, so the bytes must read 00 02 39 bc whatever the
    // host's own order.
    EXPECT_EQ(slot0[28] << 24 | slot0[29] << 16 | slot0[30] << 8 | slot0[31], 4 + 618 * 236) << "big-endian size";
}

TEST_F(IpcObjects, SegmentsStartWithTheirInitialContents)
{
    auto* ring = static_cast<const uint8_t*>(attach(1238));
    ASSERT_NE(ring, nullptr);
    // Two ff bytes are -1 in 16 bits in either byte order; the zero after them shows that nothing
    // wider was written.
    EXPECT_EQ(ring[0], 0xff);
    EXPECT_EQ(ring[1], 0xff) << "newest snapshot index -1";
    EXPECT_EQ(ring[2], 0);

    auto* slots = static_cast<const uint8_t*>(attach(1241));
    ASSERT_NE(slots, nullptr);
    for (int k = 0; k < 5; ++k) {
        // The 1206720 bytes of the segment divide into 5 slots of 241344. The slot number is
        // big-endian, so slot 3 starts with 00 03.
        EXPECT_EQ(slots[k * 241344], 0) << k;
        EXPECT_EQ(slots[k * 241344 + 1], k) << "slot number " << k;
    }

    auto* traps = static_cast<const tag_SNMP_Trap_Buffer*>(attach(1247));
    ASSERT_NE(traps, nullptr);
    EXPECT_EQ(int(traps[0].state), 1);
    EXPECT_EQ(int(traps[0].trapKind), 1) << "a cold-start trap is queued";
    EXPECT_EQ(int(traps[1].state), 0);

    auto* mask = static_cast<const uint8_t*>(attach(1239));
    ASSERT_NE(mask, nullptr);
    for (int i = 0; i < 228; ++i)
        ASSERT_EQ(mask[i], 0) << i;
}

TEST_F(IpcObjects, SemaphoreSetsHaveTheirInitialValues)
{
    struct Case {
        int key;
        int count;
        int first;
        int others;
    } cases[] = {
        {1304, 1, 1, 1}, {1201, 2, 1, 0}, {1299, 1, 1, 1}, {1303, 1, 1, 1},  {1306, 30, 1, 1}, {1307, 5, 1, 1},
        {1308, 5, 1, 1}, {1309, 1, 1, 1}, {1310, 5, 1, 1}, {1311, 10, 1, 1}, {3224, 30, 1, 1}, {3192, 30, 1, 1},
    };
    for (const Case& c : cases) {
        int id = semget(c.key, 0, 0);
        ASSERT_GE(id, 0) << c.key;
        semid_ds info{};
        // Linux programs have to define this semctl argument union themselves.
        union {
            int val;
            semid_ds* buf;
        } arg;
        arg.buf = &info;
        ASSERT_EQ(semctl(id, 0, IPC_STAT, arg), 0);
        EXPECT_EQ(int(info.sem_nsems), c.count) << c.key;
        EXPECT_EQ(info.sem_perm.mode & 0777, 0600) << c.key;
        for (int n = 0; n < c.count; ++n)
            EXPECT_EQ(semctl(id, n, GETVAL), n == 0 ? c.first : c.others) << c.key << " #" << n;
    }
}

TEST_F(IpcObjects, StartingAgainReusesAndResetsEverything)
{
    // This attachment stays open over the second boot, so the checks below read the reset contents
    // through the old mapping.
    auto* traps = static_cast<tag_SNMP_Trap_Buffer*>(shmat(shmget(1247, 0, 0), nullptr, 0));
    traps[0].state = 0;
    traps[3].state = 1;
    int storeSem = semget(1201, 0, 0);
    // Leaves the state of an interrupted run: lock taken and three commits raised.
    SetSemVal(storeSem, 0, 0);
    SetSemVal(storeSem, 1, 3);
    int before = shmget(1247, 0, 0);

    ASSERT_TRUE(bootStore());
    // The same id proves that the segment was reused, not removed and created again.
    EXPECT_EQ(shmget(1247, 0, 0), before);
    EXPECT_EQ(int(traps[0].state), 1);
    EXPECT_EQ(int(traps[3].state), 0);
    EXPECT_EQ(semctl(storeSem, 0, GETVAL), 1);
    EXPECT_EQ(semctl(storeSem, 1, GETVAL), 0);
}

// Lock recovery: a writer that took the store lock and ended without releasing it.
class StoreLock : public IpcObjects {
protected:
    int sem() { return hub::hubIpc().storeSemId; }

    // A child that takes the lock, optionally commits, then waits for a signal
    // or ends at once.
    pid_t writer(bool commit, bool stay)
    {
        pid_t pid = fork();
        if (pid == 0) {
            // The lock is not given back when the child ends; the committed-writer test still
            // reads 0 after the exit.
            P_Sem_handover_timed(sem(), 0, 5000);
            if (commit)
                V_Sem_handover(sem(), 1);
            if (stay)
                pause();
            // Ends the forked child without running the test program's own exit handlers.
            _exit(0);
        }
        // The caller gets the pid only once the lock is held. A commit may still be on its way
        // then, so the test that needs it waits for the child to end.
        EXPECT_TRUE(testsupport::eventually([&] { return semctl(sem(), 0, GETVAL) == 0; }))
            << "the writer took no lock";
        return pid;
    }
};

TEST_F(StoreLock, DeadWritersLockIsFreedAndItsStagedValuesDropped)
{
    tag_IniElement* staged = hub::store().find("system", "contact");
    pid_t pid = writer(false, true);
    // The test stages the value itself, in the writer's place, while the child holds the lock.
    std::strcpy(staged->pending, "ghost");
    staged->flags |= row_flag::kPending;

    EXPECT_EQ(hub::deadStoreLockHolder(sem()), 0) << "the holder still runs";
    EXPECT_FALSE(hub::RecoverStoreLock(sem(), hub::store()));

    kill(pid, SIGKILL);
    // The killed child is not reaped yet, so its pid still exists; the holder must count as dead
    // all the same.
    EXPECT_TRUE(testsupport::eventually([&] { return hub::deadStoreLockHolder(sem()) == pid; }))
        << "a zombie holds nothing";
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(hub::deadStoreLockHolder(sem()), pid);
    EXPECT_TRUE(hub::RecoverStoreLock(sem(), hub::store()));
    EXPECT_EQ(semctl(sem(), 0, GETVAL), 1);
    // Only the pending mark is gone and the value is still empty, so ghost was dropped and not
    // applied.
    EXPECT_EQ(staged->flags, row_flag::kKey);
    EXPECT_STREQ(staged->value, "");
    EXPECT_FALSE(hub::RecoverStoreLock(sem(), hub::store())) << "the lock is free now";
}

TEST_F(StoreLock, CommittedWritersLockIsLeftForTheApplyPass)
{
    pid_t pid = writer(true, false);
    waitpid(pid, nullptr, 0);
    // The holder is dead, but its commit signal is still up, so it is not reported and both
    // semaphores stay as the writer left them.
    EXPECT_EQ(hub::deadStoreLockHolder(sem()), 0);
    EXPECT_FALSE(hub::RecoverStoreLock(sem(), hub::store()));
    EXPECT_EQ(semctl(sem(), 0, GETVAL), 0);
    EXPECT_EQ(semctl(sem(), 1, GETVAL), 1);
}

} // namespace
