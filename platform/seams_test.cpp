/*
 * Tests of the platform helpers against the real operating system: path resolution, big-endian
 * fields, the lock shared between processes, program start and shared memory. Where behaviour
 * depends on a second process, the test forks or runs a small shell script written under a
 * temporary device root. The scripts report back through their exit status or through files under
 * that root. Each test sets up its own state, and the path test removes its environment variable
 * again when it is done.
 */
#include "byte_order.h"
#include "device_root.h"
#include "shared_lock.h"
#include "spawn.h"
#include "sysv_ipc.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(DeviceRoot, ResolvesUnderRoot)
{
    struct Case {
        const char* root;
        const char* path;
        const char* expected;
    } cases[] = {
        {"", "/inilog/sys_config.ini", "/inilog/sys_config.ini"},
        {"/tmp/r", "/inilog/sys_config.ini", "/tmp/r/inilog/sys_config.ini"},
        {"/tmp/r/", "/dev/vcodec", "/tmp/r/dev/vcodec"},
        {"/tmp/r", "userdisk/x", "/tmp/r/userdisk/x"},
    };
    for (const auto& c : cases) {
        // The variable changes between calls within one process, so the root must be looked up
        // again for each path and not kept from the first call.
        setenv("NUVRA_ROOT", c.root, 1);
        EXPECT_EQ(devicePath(c.path), c.expected) << c.root << " " << c.path;
    }
    // With the variable unset the path must come back unchanged, the same as with an empty root.
    unsetenv("NUVRA_ROOT");
    EXPECT_EQ(devicePath("/userdisk/cfgcore.so"), "/userdisk/cfgcore.so");
}

TEST(ByteOrder, FieldsHoldBigEndianBytes)
{
    struct Record {
        be16 a;
        be32 b;
        be_i32 c;
    } r;
    // 2 + 4 + 4 bytes: the field types must not bring in alignment padding, or records laid out
    // with them would shift.
    static_assert(sizeof(Record) == 10);
    r.a = 0x1234;
    r.b = 0xA1B2C3D4u;
    r.c = -2;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&r);
    // The last four bytes are -2 in two's complement, 0xFFFFFFFE, highest byte first.
    const uint8_t expected[] = {0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(0, memcmp(bytes, expected, sizeof expected));
    EXPECT_EQ(uint16_t(r.a), 0x1234);
    EXPECT_EQ(uint32_t(r.b), 0xA1B2C3D4u);
    EXPECT_EQ(int32_t(r.c), -2);
}

TEST(SharedLock, ExcludesAnotherProcessAndTimesOut)
{
    // The mapping has to be MAP_SHARED: with a private one the child would get its own copy of the
    // lock after fork and the two would never exclude each other.
    void* mem = mmap(nullptr, sizeof(SharedLock), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* lock = static_cast<SharedLock*>(mem);
    lock->init();
    lock->lock();
    EXPECT_EQ(lock->holder(), getpid());

    // The child writes to this pipe once its first try is over. Without that signal the parent
    // could unlock too soon and the 50 ms try would succeed.
    int tried[2];
    ASSERT_EQ(pipe(tried), 0);
    pid_t child = fork();
    if (child == 0) {
        // Held by the parent: a bounded try fails, then succeeds once released.
        bool early = lock->lockFor(50);
        char done = 1;
        (void)!write(tried[1], &done, 1);
        // The long limit leaves room for a slow machine; the call returns as soon as the parent
        // releases the lock.
        bool later = lock->lockFor(30000);
        if (later)
            lock->unlock();
        // _exit ends the child without running the test framework's exit handlers a second time.
        _exit(!early && later ? 0 : 1);
    }
    // With the parent's write end closed, the read below returns 0 if the child dies early, where
    // it would otherwise block for good.
    close(tried[1]);
    char done = 0;
    EXPECT_EQ(read(tried[0], &done, 1), 1); // the first try has ended
    close(tried[0]);
    lock->unlock();
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Taking the lock again shows that the child gave it back and that no waiter mark keeps it
    // busy.
    EXPECT_TRUE(lock->tryLock());
    lock->unlock();
    munmap(mem, sizeof(SharedLock));
}

TEST(Spawn, RunsByDevicePathWithArgumentVector)
{
    TempDeviceRoot root;
    // An argument with shell characters stays one argument.
    root.writeFile("/bin/echoargs", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"$NUVRA_ROOT/args.txt\"\n");
    // The execute bit is needed because the script is started directly by execv.
    chmod(root.file("/bin/echoargs").c_str(), 0755);
    // The script prints each argument on its own line in brackets, so splitting or expansion by a
    // shell would show up in the file.
    EXPECT_EQ(runProgram({"/bin/echoargs", "a b", "; rm -rf /", "$(x)"}), 0);
    EXPECT_EQ(root.readFile("/args.txt"), "[a b]\n[; rm -rf /]\n[$(x)]\n");
    // The fork succeeds and execv fails in the child, so the result is the child's exit status 127
    // and not -1.
    EXPECT_EQ(runProgram({"/bin/missing"}), 127);
}

TEST(Spawn, InputReachesStandardInputEvenOfAProgramThatNeverReads)
{
    TempDeviceRoot root;
    root.writeFile("/bin/keepinput", "#!/bin/sh\ncat > \"$NUVRA_ROOT/input.txt\"\n");
    root.writeFile("/bin/ignoreinput", "#!/bin/sh\nexit 3\n");
    chmod(root.file("/bin/keepinput").c_str(), 0755);
    chmod(root.file("/bin/ignoreinput").c_str(), 0755);
    EXPECT_EQ(runProgram({"/bin/keepinput"}, 10000, "admin:s3cret\n"), 0);
    EXPECT_EQ(root.readFile("/input.txt"), "admin:s3cret\n");
    // 60000 bytes fit into the 65536 of the pipe, so the write finishes although nobody reads, and
    // the script's own status 3 comes through.
    EXPECT_EQ(runProgram({"/bin/ignoreinput"}, 10000, std::string(60000, 'x')), 3);
    // 70 * 1024 is 71680 bytes, above the 65536 limit, so the program is not started at all.
    EXPECT_EQ(runProgram({"/bin/keepinput"}, 10000, std::string(70 * 1024, 'x')), -1) << "more than a pipe holds";
}

TEST(Spawn, SignalRefusesImplausiblePids)
{
    // For kill(), 0 and negative numbers address process groups or many processes, and 1 is the
    // init process, so a bad pid could hit far more than one program.
    EXPECT_EQ(signalProcess(0, SIGTERM), -1);
    EXPECT_EQ(signalProcess(1, SIGTERM), -1);
    EXPECT_EQ(signalProcess(-5, SIGTERM), -1);
    EXPECT_EQ(signalProcess(getpid(), SIGTERM), -1);

    TempDeviceRoot root;
    struct Case {
        const char* contents;
        int expected;
    } cases[] = {{"1234\n", 1234}, {"1\n", 0}, {"abc", 0}, {"-7", 0}, {"", 0}};
    // Trailing text such as the newline is accepted, while a pid of 1, a negative one, letters and
    // an empty file all read as 0.
    for (const auto& c : cases) {
        root.writeFile("/tmp/x.pid", c.contents);
        EXPECT_EQ(readPidFile("/tmp/x.pid"), c.expected) << c.contents;
    }
    EXPECT_EQ(readPidFile("/tmp/none.pid"), 0);
}

// Callers report a missing segment and a failed attach differently, and must
// never see shmat's (void*)-1.
TEST(SharedMemory, AttachTellsMissingFromNotAttached)
{
    constexpr int kKey = 4711, kSize = 64;
    auto missing = AttachShm<uint32_t>(kKey, kSize);
    EXPECT_EQ(missing.address, nullptr);
    EXPECT_EQ(missing.failure, ShmFailure::kMissing);

    int id = CreateShm(kKey, kSize);
    ASSERT_GE(id, 0);
    // Asking for 128 bytes of a 64 byte segment fails at lookup, before any attach, and therefore
    // counts as missing.
    EXPECT_EQ(AttachShm<uint32_t>(kKey, kSize * 2).failure, ShmFailure::kMissing) << "smaller than asked";
    auto segment = AttachShm<uint32_t>(kKey, kSize);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment.id, id);
    segment.address[0] = 0x12345678;
    // This second attachment is made by id, and reading the value written through the first one
    // proves that both show the same memory.
    auto again = AttachShmById<const uint32_t>(id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.address[0], 0x12345678u) << "the same segment";
    RemoveShm(segment.address);
    RemoveShm(const_cast<uint32_t*>(again.address));

    // The segment still exists after both RemoveShm calls, so the test deletes it here. From then
    // on its id is stale.
    ASSERT_EQ(shmctl(id, IPC_RMID, nullptr), 0);
    auto stale = AttachShmById<uint32_t>(id);
    EXPECT_EQ(stale.address, nullptr);
    EXPECT_EQ(stale.failure, ShmFailure::kNotAttached);
    // An id of -1 stands for a lookup that found nothing, so it is reported as missing, unlike the
    // stale id above.
    EXPECT_EQ(AttachShmById<uint32_t>(-1).failure, ShmFailure::kMissing);
}
