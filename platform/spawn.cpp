/*
 * Starts outside programs by fork and exec, waits for them with a time limit, and handles pids and
 * pid files. runProgram builds on spawnProgram and polls for the end of the child. Input for a
 * program is put into a pipe completely before the fork, so the parent has nothing left to feed
 * while the program runs. A caller that uses spawnProgram directly has to collect the child
 * itself.
 */
#include "spawn.h"

#include "device_root.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Input up to this size is written in one go before any reader exists; more than the pipe holds
// would block the caller.
constexpr size_t kPipeCapacity = 64 * 1024;

// A pipe's read end holding the whole input, or -1.
int inputPipe(const std::string& input)
{
    int fds[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the started program. The copy that dup2
    // makes as standard input does not carry the flag.
    if (input.size() > kPipeCapacity || pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    bool written = write(fds[1], input.data(), input.size()) == ssize_t(input.size());
    // With the last write end closed, the program sees end of file after the input and does not
    // wait for more.
    close(fds[1]);
    if (!written) {
        close(fds[0]);
        return -1;
    }
    return fds[0];
}

} // namespace

int spawnProgram(const std::vector<std::string>& argv, const std::string& input)
{
    if (argv.empty())
        return -1;
    // The path and the argument array are built before the fork because allocating memory in the
    // child is not async-signal-safe.
    std::string path = devicePath(argv[0]);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer. The entries before it point into
    // argv's strings, which outlive the call.
    args.push_back(nullptr);
    int stdinFd = input.empty() ? STDIN_FILENO : inputPipe(input);
    if (stdinFd < 0)
        return -1;

    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        sigset_t none;
        // A blocked signal mask survives exec, so without this the program could start with
        // signals such as SIGTERM blocked by its caller.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (stdinFd == STDIN_FILENO || dup2(stdinFd, STDIN_FILENO) == STDIN_FILENO)
            execv(path.c_str(), args.data());
        // Reached when dup2 or execv fails. The parent already has a pid by then, so it learns of
        // the failure only as exit status 127.
        _exit(127);
    }
    if (stdinFd != STDIN_FILENO)
        close(stdinFd);
    return pid < 0 ? -1 : pid;
}

int runProgram(const std::vector<std::string>& argv, int timeoutMs, const std::string& input)
{
    int pid = spawnProgram(argv, input);
    if (pid < 0)
        return -1;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // An error here, such as the child having been collected elsewhere, means that the exit
        // status can no longer be had.
        if (r < 0 && errno != EINTR)
            return -1;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Whole milliseconds: from 1 s 900000000 ns to 3 s 100000000 ns it is 2000 - 800 = 1200.
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= timeoutMs) {
            kill(pid, SIGKILL);
            // The killed child still has to be collected, or it would stay behind as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
}

int signalProcess(int pid, int sig)
{
    if (pid <= 1 || pid == getpid())
        return -1;
    return kill(pid, sig);
}

bool processEnded(int pid)
{
    // Signal 0 checks for existence without sending anything. A failure other than ESRCH, such as
    // missing permission, means the process is there.
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(stat.c_str(), "re");
    if (f == nullptr)
        return false;
    char line[512] = "";
    bool zombie = false;
    if (std::fgets(line, sizeof line, f) != nullptr) {
        std::string text(line);
        size_t close = text.rfind(')'); // the command name may hold spaces and parentheses
        // The state letter follows the closing parenthesis and one space. In "42 (a) b) Z 1" the
        // last parenthesis is found and the letter two places on is Z.
        zombie = close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    }
    std::fclose(f);
    return zombie;
}

int readPidFile(const std::string& devicePathOfFile)
{
    FILE* f = fopen(devicePath(devicePathOfFile).c_str(), "r");
    if (f == nullptr)
        return 0;
    char buf[32] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    char* end = nullptr;
    long pid = strtol(buf, &end, 10);
    // end == buf means no digits were read. Text after the number is ignored, and a pid of 1 or
    // below or above the upper bound counts as invalid.
    if (end == buf || pid <= 1 || pid > 4194304)
        return 0;
    return static_cast<int>(pid);
}

bool writePidFile(const std::string& devicePathOfFile, int pid)
{
    FILE* f = fopen(devicePath(devicePathOfFile).c_str(), "w");
    if (f == nullptr)
        return false;
    bool ok = fprintf(f, "%d", pid) > 0;
    // fclose comes first so that the file is closed even after a failed print; it also reports
    // buffered text that could not be written.
    return fclose(f) == 0 && ok;
}
