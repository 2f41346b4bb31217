#include "admin_password.h"

#include "tool_paths.h"

#include "device_root.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace hub {
namespace {

bool hasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// Overwrites the copy of the password before the memory is released.
void wipe(std::string& secret)
{
    volatile char* bytes = secret.data();
    for (size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
    secret.clear();
}

// Waits for the child at most timeoutMs; its exit status, or -1.
int waitChild(pid_t pid, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

int ApplyAdminPassword(const char* account, const char* password)
{
    if (account == nullptr || password == nullptr || *account == '\0' || *password == '\0' ||
        std::strchr(account, ':') != nullptr || hasLineBreak(account) || hasLineBreak(password))
        return -1;
    std::string line = std::string(account) + ":" + password + "\n";
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        return -1;
    // The whole line fits the pipe, so it is written before the tool starts and
    // nothing can block on a tool that never reads.
    bool written = write(input[1], line.data(), line.size()) == ssize_t(line.size());
    wipe(line);
    close(input[1]);
    if (!written) {
        close(input[0]);
        return -1;
    }
    std::string path = devicePath(tool::kChpasswd);
    char* const argv[] = {const_cast<char*>(tool::kChpasswd), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dup2(input[0], STDIN_FILENO) == STDIN_FILENO)
            execv(path.c_str(), argv);
        _exit(127);
    }
    close(input[0]);
    if (pid < 0)
        return -1;
    return waitChild(pid, tool::kToolMs) == 0 ? 0 : -1;
}

void applyAccountPassword(const char* password)
{
    if (password == nullptr || *password == '\0')
        return;
    if (ApplyAdminPassword(kAdminAccount, password) != 0)
        std::printf("ctlhub: the password of %s was not changed\n", kAdminAccount);
}

} // namespace hub
