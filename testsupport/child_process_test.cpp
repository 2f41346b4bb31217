// The test kit's child-process runner: what reaches the program, what comes
// back, and that every wait is bounded.
#include "bounded_waits.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::runChild;

// True once pid has ended (a zombie left to its new parent counts).
bool ended(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return !std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z";
}

TEST(ChildProcess, InputFolderAndEnvironmentReachTheProgram)
{
    ChildOptions options;
    options.input = "line one\nline two\n";
    options.workDir = "/tmp";
    options.environment = {"KIT_VALUE=set here", "HOME=/nowhere"};
    auto r = runChild({"/bin/sh", "-c", "cat; pwd; echo \"$KIT_VALUE|$HOME\"; echo oops >&2; exit 4"}, 10s, options);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "line one\nline two\n/tmp\nset here|/nowhere\n");
    EXPECT_EQ(r.err, "oops\n");
}

TEST(ChildProcess, BoundedWaitsAndStops)
{
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runChild({"/bin/sleep", "30"}, 200ms).status, -1) << "killed once the time passed";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(runChild({"/no/such/program"}, 10s).status, 127);

    // A server's sessions end with it when it has a group of its own.
    const std::string log =
        (std::filesystem::temp_directory_path() / ("kit-child-test-" + std::to_string(getpid()) + ".log")).string();
    ChildOptions group;
    group.ownProcessGroup = true;
    group.logFile = log;
    ChildProcess server({"/bin/sh", "-c", "sleep 30 & echo $!; wait"}, group);
    std::string session;
    EXPECT_TRUE(testsupport::eventually([&] {
        std::ifstream in(log);
        return std::getline(in, session) && !session.empty();
    }));
    int sessionPid = std::atoi(session.c_str());
    ASSERT_GT(sessionPid, 1);
    EXPECT_EQ(server.stop(5s), -1) << "ended by a signal";
    EXPECT_FALSE(server.running());
    EXPECT_TRUE(testsupport::eventually([&] { return ended(sessionPid); })) << "the session process ends too";
    std::filesystem::remove(log);
}

} // namespace
