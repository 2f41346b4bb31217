// The watchdog's pass (heartbeat count, LED pulse, flush hook) on rows of its
// own, the low-memory flush, and the supervisor stopping and starting diwatch
// only by pid.
#include "cache_flush.h"
#include "child_supervisor.h"
#include "watchdog.h"

#include "bounded_waits.h"
#include "ini_element.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

tag_IniElement row(const char* name, const char* value)
{
    tag_IniElement r{};
    std::strcpy(r.name, name);
    std::strcpy(r.value, value);
    std::strcpy(r.pending, "0");
    return r;
}

TimePair at(uint32_t ms) { return {ms / 1000, ms % 1000}; }

class WatchdogPasses : public ::testing::Test {
protected:
    Watchdog make()
    {
        WatchdogHooks hooks;
        hooks.ptzLed = [this](bool on) { led.push_back(on); };
        hooks.restart = [this](tag_IniElement& r) {
            restarts.push_back(passes);
            r.value[0] = '0';
        };
        hooks.flushCache = [this] { flushes.push_back(passes); };
        return Watchdog(&heartbeat, &encodeStart, ptzRequest, hooks);
    }
    void run(Watchdog& w, int count)
    {
        for (int i = 0; i < count; ++i) {
            ++passes;
            w.pass(at(uint32_t(passes) * 100));
        }
    }

    tag_IniElement heartbeat = row("diwatch", "0");
    tag_IniElement encodeStart = row("isencodestart", "1");
    char ptzRequest[101] = "0";
    std::vector<bool> led;
    std::vector<int> restarts, flushes;
    int passes = 0;
};

TEST_F(WatchdogPasses, RestartAfterAHundredSilentPassesThenCountAgain)
{
    Watchdog w = make();
    run(w, 99);
    EXPECT_TRUE(restarts.empty());
    EXPECT_STREQ(heartbeat.pending, "99");
    run(w, 1);
    EXPECT_EQ(restarts, std::vector<int>{100});
    EXPECT_STREQ(heartbeat.pending, "0");
    run(w, 100);
    EXPECT_EQ(restarts, (std::vector<int>{100, 200}));
    EXPECT_EQ(flushes.front(), 1) << "the first pass flushes";
    EXPECT_EQ(flushes.size(), 5u) << "every 40th pass";
}

TEST_F(WatchdogPasses, AHeartbeatResetsTheCount)
{
    Watchdog w = make();
    run(w, 57);
    heartbeat.value[0] = '1';
    run(w, 1);
    EXPECT_STREQ(heartbeat.value, "0");
    EXPECT_STREQ(heartbeat.pending, "0");
    run(w, 99);
    EXPECT_TRUE(restarts.empty());
    encodeStart.value[0] = '0';
    run(w, 3);
    EXPECT_STREQ(encodeStart.pending, "3") << "counted, no action";
}

TEST_F(WatchdogPasses, LedStaysOnUntilASecondAfterTheLastRequest)
{
    Watchdog w = make();
    ptzRequest[0] = '1';
    run(w, 1); // 100 ms: on
    EXPECT_EQ(led, std::vector<bool>{true});
    EXPECT_STREQ(ptzRequest, "0") << "the request is taken";
    run(w, 5); // 600 ms: a second request
    ptzRequest[0] = '1';
    run(w, 1);
    EXPECT_EQ(led, std::vector<bool>{true}) << "already on";
    run(w, 10); // 1700 ms: 1.1 s after the first, 1.0 s after the second
    EXPECT_TRUE(w.ledOn());
    run(w, 1);
    EXPECT_FALSE(w.ledOn());
    EXPECT_EQ(led, (std::vector<bool>{true, false}));
}

TEST(CacheFlush, BlocksForFreeMemory)
{
    struct Case {
        long freeKb;
        int blocks;
    } cases[] = {
        {5000, -1}, {4000, -1}, // not low: nothing runs
        {3999, 6},  {3000, 4},  // 2400 / 512
        {640, 1},   {639, 0},   // 80 % of 639 is 511: dd still runs, writing nothing
        {0, 0},     {-1, -1},   // -1: free memory unreadable
    };
    for (const Case& c : cases)
        EXPECT_EQ(cacheFlushBlocks(c.freeKb), c.blocks) << c.freeKb << " KB free";
}

TEST(CacheFlush, FreeMemoryIsMemoryAndSwap)
{
    EXPECT_EQ(freeKbFromMeminfo("MemTotal:  16384 kB\nMemFree:    2500 kB\nSwapTotal: 1000 kB\nSwapFree:    500 kB\n"),
              3000);
    EXPECT_EQ(freeKbFromMeminfo("MemTotal:  16384 kB\nMemFree:    2500 kB\n"), -1) << "no swap line";
    EXPECT_EQ(freeKbFromMeminfo("MemFree: lots\nSwapFree: 0 kB\n"), -1);
    EXPECT_EQ(freeKbFromMeminfo(""), -1);
}

// dd is the logging stand-in of a PC run: the flush hands it the count, then
// removes the file it would have written.
TEST(CacheFlush, RunsDdThenRemovesTheFile)
{
    TempDeviceRoot root;
    std::filesystem::create_directories(root.file("/bin"));
    std::filesystem::copy_file(sourceDir() + "/tools/standins/log-args", root.file("/bin/dd"));
    root.writeFile("/tmp/ddd", "left by the fill");

    EXPECT_EQ(flushFileCache(5000), -1);
    EXPECT_FALSE(root.exists("/var/log/standins.log"));
    EXPECT_TRUE(root.exists("/tmp/ddd"));

    EXPECT_EQ(flushFileCache(3000), 4);
    EXPECT_EQ(root.readFile("/var/log/standins.log"),
              "/bin/dd [if=/dev/zero] [of=" + root.file("/tmp/ddd") + "] [bs=512k] [count=4]\n");
    EXPECT_FALSE(root.exists("/tmp/ddd"));
}

// Processes named diwatch: a script of that name that waits.
class Supervisor : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.writeFile("/userdisk/diwatch", "#!/usr/bin/perl\nsleep 30;\n"); // one process, no child
        chmod(root_.file("/userdisk/diwatch").c_str(), 0755);
    }
    pid_t startByHand(const std::string& path, const char* argument = nullptr)
    {
        pid_t pid = fork();
        if (pid == 0) {
            execl(path.c_str(), path.c_str(), argument, nullptr);
            _exit(127);
        }
        return pid;
    }
    static bool alive(pid_t pid)
    {
        int status = 0;
        return waitpid(pid, &status, WNOHANG) == 0;
    }
    std::string comm(pid_t pid)
    {
        std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(f, name);
        return name;
    }

    TempDeviceRoot root_;
};

TEST_F(Supervisor, StopsOnlyTheRecordedInstanceAndItsOwnChild)
{
    // Another diwatch that is not this device's (no pid file names it), and a
    // process of another name that the pid file wrongly names.
    pid_t foreign = startByHand(root_.file("/userdisk/diwatch"));
    pid_t other = startByHand("/bin/sleep", "30");
    ASSERT_TRUE(testsupport::eventually([&] { return comm(foreign) == "diwatch"; }));
    root_.writeFile("/var/run/diwatch.pid", std::to_string(other) + "\n");

    ChildSupervisor supervisor("diwatch");
    pid_t first = supervisor.restart();
    ASSERT_GT(first, 0);
    EXPECT_TRUE(alive(foreign));
    EXPECT_TRUE(alive(other));

    pid_t second = supervisor.restart();
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(kill(first, 0), -1) << "the previous child was ended and collected";
    EXPECT_TRUE(alive(foreign));

    supervisor.stopChild();
    EXPECT_EQ(kill(second, 0), -1);
    EXPECT_EQ(supervisor.child(), 0);

    // The boot instance recorded in the pid file is stopped before the first start.
    root_.writeFile("/var/run/diwatch.pid", std::to_string(foreign) + "\n");
    ChildSupervisor fresh("diwatch");
    ASSERT_GT(fresh.restart(), 0);
    int status = 0;
    EXPECT_EQ(waitpid(foreign, &status, 0), foreign);
    EXPECT_TRUE(WIFSIGNALED(status));
    fresh.stopChild();

    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

} // namespace
