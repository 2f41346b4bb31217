#pragma once
// Host programs run by the tests and benchmarks: fork and exec with an
// argument vector (never a shell), in a working folder, with extra
// environment and a text on standard input, the output captured or appended
// to a log file; every wait is bounded and a program is stopped by its pid.
//
//   ChildResult r = runChild({"/usr/bin/ffprobe", "-v", "error", file}, 30s);
//   EXPECT_EQ(r.status, 0) << r.err;
//
//   ChildOptions options;
//   options.logFile = root.file("/var/log/vcodecd.log");
//   ChildProcess server({buildDir() + "/driver/vcodecd"}, options);
//   ...
//   EXPECT_EQ(server.stop(), 0);
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

struct ChildOptions {
    // Working folder; empty keeps the caller's.
    std::string workDir;
    // "NAME=value" entries set on top of the caller's environment.
    std::vector<std::string> environment;
    // Standard input (at most a pipe's capacity, 64 KiB); empty means /dev/null.
    std::string input;
    // Output and errors appended to this file; empty captures them (out(), err()).
    std::string logFile;
    // Output (not errors) to this descriptor instead, e.g. a pipe the caller reads.
    int outputFd = -1;
    // A process group of its own: stop() then ends the servers' session processes too.
    bool ownProcessGroup = false;
};

class ChildProcess {
public:
    ChildProcess() = default;
    // Starts at once; started() tells whether it did.
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    // Stops it (stop()) if it still runs and removes the captured output.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is a host path, or a program name searched in PATH. False when it
    // could not be started (the reason in out()).
    bool start(const std::vector<std::string>& argv, const ChildOptions& options = {});
    bool started() const { return pid_ > 0 || ended_; }
    pid_t pid() const { return pid_; }

    // True while it runs; collects it once it has ended.
    bool running();
    // Waits at most timeout for it to end; its exit status, or -1 when it did
    // not exit normally (a signal, or killed once the timeout passed).
    int wait(std::chrono::milliseconds timeout);
    // Sends sig (to its group when it has one of its own).
    void signal(int sig);
    // TERM, then KILL after grace; its exit status as for wait().
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // The exit status once it has ended (as for wait()), else -1.
    int status() const { return status_; }

    // What it wrote so far, when captured.
    std::string out() const;
    std::string err() const;

private:
    void ended(int status);
    void release();

    pid_t pid_ = -1;
    bool group_ = false;
    bool ended_ = false;
    int status_ = -1;
    std::string captureDir_;
};

// Waits at most timeout for a child of this process (a ChildProcess, or one
// the test forked) to end; its exit status, or -1 when it did not exit
// normally (a signal, or killed once the timeout passed).
int waitExit(pid_t pid, std::chrono::milliseconds timeout);

struct ChildResult {
    int status = -1; // exit status, or -1 when it did not exit normally in time
    std::string out, err;
};

// Runs a program to its end, at most timeout (then it is killed), its output captured.
ChildResult runChild(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     ChildOptions options = {});

} // namespace testsupport
