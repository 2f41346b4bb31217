/*
 * Swaps a running program for a fresh child of this process and ends that child on request. child_
 * is the shared state: above 0 while a child is held, 0 otherwise. restart() and stopChild() both
 * call reap() first, so a child that already ended is collected rather than signalled.
 */
#include "child_supervisor.h"

#include "device_root.h"
#include "spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

ChildSupervisor::~ChildSupervisor() { reap(); }

bool ChildSupervisor::isOurProgram(pid_t pid) const
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // The kernel keeps at most 15 characters of a name in comm, hence the cut. A process that is
    // gone has no file to read, which gives false.
    return std::getline(comm, name) && name == name_.substr(0, 15);
}

void ChildSupervisor::reap()
{
    if (child_ > 0 && waitpid(child_, nullptr, WNOHANG) == child_)
        child_ = 0;
}

void ChildSupervisor::stopInstance(pid_t pid, int signal)
{
    // Our own child keeps its pid until we collect it; any other pid must still be the program.
    if (pid <= 1 || (pid != child_ && !isOurProgram(pid)))
        return;
    signalProcess(pid, signal);
    // A killed instance is gone within the second; our child is collected here.
    for (int i = 0; i < 100; ++i) {
        // Only a parent can collect with waitpid; for any other process, ESRCH from signal 0 shows
        // that it is gone.
        if (pid == child_ ? waitpid(pid, nullptr, WNOHANG) == pid : (kill(pid, 0) != 0 && errno == ESRCH))
            return;
        usleep(10000);
    }
}

pid_t ChildSupervisor::restart()
{
    reap();
    if (child_ > 0) {
        stopInstance(child_, SIGKILL);
        child_ = 0;
    } else {
        stopInstance(readPidFile("/var/run/" + name_ + ".pid"), SIGKILL);
    }
    pid_t pid = spawnProgram({"/userdisk/" + name_});
    // After a failed spawn child_ stays 0, so the next restart() turns to the pid file again.
    child_ = pid > 0 ? pid : 0;
    return pid;
}

void ChildSupervisor::stopChild()
{
    reap();
    if (child_ <= 0)
        return;
    signalProcess(child_, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = waitpid(child_, nullptr, WNOHANG) == child_;
        if (!ended)
            usleep(10000);
    }
    if (!ended) {
        signalProcess(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    child_ = 0;
}
