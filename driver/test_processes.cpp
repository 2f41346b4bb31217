/*
 * Starts child programs, gathers their output or sends it to a log, and reaps them under a time
 * limit. runProgramCapture reads both pipes until they close or time runs out, then hands the pid
 * to waitProgram, which kills a child that is still running. startProgram returns at once, so its
 * caller has to reap the child; startVcodecd builds on it and returns only when the socket accepts
 * a connection or the wait has failed.
 */
#include "test_processes.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "device_root.h"
#include "temp_device_root.h"

namespace {

// The pointers borrow from the strings in argv, which must outlive the result. The closing null is
// what exec needs to find the end.
std::vector<char*> argvOf(const std::vector<std::string>& argv)
{
    std::vector<char*> out;
    for (const auto& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

bool canConnect(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path stays null-terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

ProgramResult runProgramCapture(const std::vector<std::string>& argv, int timeoutMs)
{
    ProgramResult result;
    int out[2], err[2];
    // Close-on-exec drops the child's original pipe ends at exec, while the dup2 copies on 1 and 2
    // stay open. End of file can then arrive once the program's own output closes.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return result;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        auto args = argvOf(argv);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Both pipes are watched together, because a child blocked on a full stderr pipe would never
    // finish its stdout.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char chunk[4096];
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        // The short poll lets the loop check the deadline even when the child is silent.
        if (::poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so a finished pipe drops out while the other
                // continues.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(chunk, size_t(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    int remaining = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // Reading and waiting share one deadline: if reading used 50 of 60 seconds, 10 remain for the
    // exit.
    result.status = waitProgram(pid, remaining > 0 ? remaining : 0);
    return result;
}

pid_t startProgram(const std::vector<std::string>& argv, const std::string& logFile)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        // Unlike runProgramCapture, this uses execv, which doesn't search PATH, so argv[0] has to
        // be a path. A failed exec shows up as exit status 127.
        auto args = argvOf(argv);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

int waitProgram(pid_t pid, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    // Polls with WNOHANG every 20 ms. A child ended by a signal gives -1, as does a pid that can't
    // be waited for.
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

pid_t startVcodecd(const std::string& logFile)
{
    pid_t pid = startProgram({buildDir() + "/driver/vcodecd"}, logFile);
    std::string socket = devicePath("/dev/vcodec");
    // 250 tries 20 ms apart allow about five seconds; after that the child is killed and reaped,
    // so no process is left behind.
    for (int i = 0; i < 250; ++i) {
        if (canConnect(socket))
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}
