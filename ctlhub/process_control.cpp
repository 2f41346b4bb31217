#include "process_control.h"

#include "tool_paths.h"

#include "spawn.h"
#include "system_log.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace hub {
namespace {

constexpr size_t kCommandNameMax = 15; // the kernel keeps 15 characters
constexpr auto kPollStep = std::chrono::milliseconds(10);
constexpr int kKillWaitMs = 1000;
constexpr int kStopGraceMs = 2000;

struct Child {
    std::string name;
    // A supervised child's command line, to start it again when it dies; empty otherwise.
    std::vector<std::string> argv;
    // The pid file its "stop" removes; empty when nothing ends it on purpose.
    std::string stopPidFile;
};

// Children started in the background, by pid.
std::map<int, Child>& children()
{
    static std::map<int, Child> running;
    return running;
}

struct Death {
    Child child;
    std::string how;
};

// Supervised children that died since the last restartDeadChildren.
std::vector<Death>& deaths()
{
    static std::vector<Death> died;
    return died;
}

// A supervised child dies when a signal ends it, or when it exits while its
// stop pid file (if it has one) still names it.
void noteEnd(int pid, int status)
{
    auto found = children().find(pid);
    if (found == children().end() || found->second.argv.empty())
        return;
    const Child& child = found->second;
    if (WIFSIGNALED(status))
        deaths().push_back({child, "killed by signal " + std::to_string(WTERMSIG(status))});
    else if (child.stopPidFile.empty() || readPidFile(child.stopPidFile) == pid)
        deaths().push_back({child, "exit status " + std::to_string(WEXITSTATUS(status))});
}

std::string baseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string pidFileOf(const std::string& name)
{
    if (name == "discoverd")
        return tool::kDiscoveryPidFile;
    if (name == "devupnp")
        return tool::kUpnpPidFile;
    if (name == "snmpcfg")
        return tool::kSnmpConfigPidFile;
    return tool::kBootPidDirectory + name + ".pid";
}

// True while the child runs; collects it when it has ended.
bool childRunning(int pid)
{
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0)
        return true;
    if (r == pid)
        noteEnd(pid, status);
    if (r == pid || (r < 0 && errno == ECHILD))
        children().erase(pid);
    return false;
}

bool processGone(int pid)
{
    auto found = children().find(pid);
    if (found != children().end())
        return !childRunning(pid);
    return !processIsNamed(pid, ""); // ended, or a zombie of another parent
}

// Waits up to timeoutMs for pid to end.
bool waitGone(int pid, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!processGone(pid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

} // namespace

int parsePid(const char* text)
{
    if (text == nullptr || *text == '\0' || std::strlen(text) > 9)
        return 0;
    long pid = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return 0;
        pid = pid * 10 + (*c - '0');
    }
    return pid > 1 ? int(pid) : 0;
}

bool processIsNamed(int pid, const std::string& name)
{
    if (pid <= 1)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // "pid (name) state ...": the name may hold blanks and parentheses.
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size())
        return false;
    char state = line[close + 2];
    if (state == 'Z' || state == 'X')
        return false;
    return name.empty() || line.substr(open + 1, close - open - 1) == name.substr(0, kCommandNameMax);
}

int IsProcessRunning(const std::string& name)
{
    for (auto it = children().begin(); it != children().end();) {
        int pid = it->first;
        bool sameName = it->second.name == name;
        ++it; // childRunning may erase the entry
        if (sameName && childRunning(pid))
            return pid;
    }
    int pid = readPidFile(pidFileOf(name));
    return processIsNamed(pid, name) ? pid : -1;
}

int startBackground(const std::vector<std::string>& argv)
{
    int pid = spawnProgram(argv);
    if (pid > 0)
        children()[pid] = {baseName(argv[0]), {}, {}};
    else
        std::printf("ctlhub: cannot start %s\n", argv[0].c_str());
    return pid;
}

int startSupervised(const std::vector<std::string>& argv, const std::string& stopPidFile)
{
    int pid = startBackground(argv);
    if (pid > 0) {
        children()[pid].argv = argv;
        children()[pid].stopPidFile = stopPidFile;
    }
    return pid;
}

void reapBackground()
{
    for (auto it = children().begin(); it != children().end();) {
        int pid = it->first;
        ++it;
        childRunning(pid);
    }
}

void restartDeadChildren()
{
    std::vector<Death> died;
    died.swap(deaths());
    for (const Death& death : died) {
        const std::string line = "SYS: " + death.child.name + " died (" + death.how + "), started again";
        std::printf("ctlhub: %s\n", line.c_str());
        log_main(line.c_str());
        startSupervised(death.child.argv, death.child.stopPidFile);
    }
}

void stopBackground()
{
    // What ends from here on was ended by ctlhub.
    for (auto& child : children())
        child.second.argv.clear();
    deaths().clear();
    reapBackground();
    for (const auto& child : children())
        signalProcess(child.first, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopGraceMs);
    while (!children().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollStep);
        reapBackground();
    }
    for (const auto& child : children()) {
        signalProcess(child.first, SIGKILL);
        waitpid(child.first, nullptr, 0);
    }
    children().clear();
}

int runTool(const std::vector<std::string>& argv, int timeoutMs)
{
    int status = runProgram(argv, timeoutMs);
    if (status != 0)
        std::printf("ctlhub: %s ended with %d\n", argv[0].c_str(), status);
    return status;
}

void Kill_Process(int pid)
{
    auto child = children().find(pid);
    if (child != children().end())
        child->second.argv.clear(); // ended on purpose: not started again
    if (signalProcess(pid, SIGKILL) != 0)
        return;
    waitGone(pid, kKillWaitMs);
}

} // namespace hub
