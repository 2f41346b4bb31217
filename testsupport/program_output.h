#pragma once
// A host program run with its standard output and error read by the test:
// run to its end, or watched while it runs until a text appears.
#include "bounded_waits.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

class ProgramOutput {
public:
    // Starts argv (argv[0] a host path); the program never outlives the test.
    explicit ProgramOutput(std::vector<std::string> argv)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~ProgramOutput()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            close(fd_);
    }
    ProgramOutput(const ProgramOutput&) = delete;
    ProgramOutput& operator=(const ProgramOutput&) = delete;

    // Reads until text has appeared (true) or timeout passed or the output ended (false).
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (output_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count())))
                return output_.find(text) != std::string::npos;
        }
        return true;
    }
    // Reads to the end of the output and waits for the exit; the exit status or -1.
    int finish(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count())))
                break;
        }
        int status = waitExit(pid_, std::chrono::milliseconds(1000));
        pid_ = -1;
        return status;
    }
    const std::string& output() const { return output_; }

private:
    // false at the end of the output or on a time-out.
    bool readSome(int timeoutMs)
    {
        if (fd_ < 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string output_;
};

// Runs argv to its end; its output.
inline std::string programOutput(std::vector<std::string> argv)
{
    ProgramOutput program(std::move(argv));
    program.finish();
    return program.output();
}

} // namespace testsupport
