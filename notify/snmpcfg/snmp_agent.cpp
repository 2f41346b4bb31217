#include "snmp_agent.h"

#include "device_root.h"
#include "spawn.h"
#include "store_loader.h"
#include "system_log.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace snmp_files;

namespace {

constexpr auto kAgentStartLimit = std::chrono::seconds(10);
constexpr auto kAgentPoll = std::chrono::milliseconds(20);
constexpr auto kWatchStep = std::chrono::seconds(1);
constexpr auto kReconfigureSettle = std::chrono::seconds(2);
constexpr auto kAgentStopLimit = std::chrono::seconds(5);

void removeFile(const char* path) { unlink(devicePath(path).c_str()); }

bool exists(const char* path)
{
    struct stat st;
    return stat(devicePath(path).c_str(), &st) == 0;
}

void makeFolders(const std::string& hostPath)
{
    for (size_t slash = hostPath.find('/', 1); slash != std::string::npos; slash = hostPath.find('/', slash + 1))
        mkdir(hostPath.substr(0, slash).c_str(), 0755);
}

// A field of /proc/PID/stat after the command name: 0 for the state, 1 the parent.
std::string procStat(int pid, std::string& command)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return "";
    command = text.substr(open + 1, close - open - 1);
    return text.substr(close + 1);
}

int parentOf(int pid, std::string& command)
{
    std::string rest = procStat(pid, command);
    char state = 0;
    int parent = 0;
    if (std::sscanf(rest.c_str(), " %c %d", &state, &parent) != 2)
        return 0;
    return parent;
}

// The agent this program started: the pid in the agent's pid file, if that
// process is an snmpd whose parent is the watching "start" instance named in
// its pid file. 0 otherwise, so a stale or planted pid file signals nobody.
int ownAgent()
{
    int agent = readPidFile(kAgentPid);
    int watcher = readPidFile(kWatcherPid);
    if (agent <= 0 || watcher <= 0)
        return 0;
    std::string agentCommand, watcherCommand;
    if (parentOf(agent, agentCommand) != watcher || agentCommand != "snmpd")
        return 0;
    parentOf(watcher, watcherCommand);
    return watcherCommand == "snmpcfg" ? agent : 0;
}

// The agent in the foreground as a child, so its pid is known; it ends with this process.
int runAgent()
{
    const std::string program = devicePath(kAgent);
    const std::string conf = devicePath(kConf);
    const std::string pidFile = devicePath(kAgentPid);
    const std::string persistent = "SNMP_PERSISTENT_DIR=" + devicePath(kPersistentDir);
    const std::string listen = agentListenAddress();
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    putenv(const_cast<char*>(persistent.c_str()));
    putenv(const_cast<char*>("MIBS="));
    const char* argv[] = {program.c_str(), "-f", "-Lo",   "-C",           "-c",   conf.c_str(), "-p",
                          pidFile.c_str(), "-I", "-smux", listen.c_str(), nullptr};
    execv(program.c_str(), const_cast<char* const*>(argv));
    _exit(127);
}

// Waits until the agent has written its pid file; false when it ended first or took too long.
bool agentUp(pid_t agent)
{
    auto deadline = std::chrono::steady_clock::now() + kAgentStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(agent, nullptr, WNOHANG) == agent)
            return false;
        if (readPidFile(kAgentPid) == agent)
            return true;
        std::this_thread::sleep_for(kAgentPoll);
    }
    return false;
}

void endAgent(pid_t agent)
{
    if (waitpid(agent, nullptr, WNOHANG) != 0)
        return;
    kill(agent, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + kAgentStopLimit;
    while (waitpid(agent, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(agent, SIGKILL);
            waitpid(agent, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(kAgentPoll);
    }
}

} // namespace

const char* agentListenAddress()
{
    const char* address = std::getenv("NUVRA_SNMP_AGENT_ADDRESS");
    return address != nullptr && address[0] != '\0' ? address : "udp:161";
}

bool readSnmpSettings(SnmpSettings& s)
{
    StoreBinding store;
    if (!store.bound())
        return false;
    s.versions = store.value("snmp", "versions");
    s.readCommunity = store.value("snmp", "rocomm");
    s.writeCommunity = store.value("snmp", "rwcomm");
    s.authType = store.value("snmp", "adminauthtype");
    s.privacy = store.value("snmp", "enableadpvcy");
    s.privacyPass = store.value("snmp", "admindpvcy");
    s.adminPass = store.value("security", "userpass01");
    s.hostName = store.value("system", "hostname");
    s.location = store.value("system", "location");
    s.contact = store.value("system", "contact");
    return true;
}

int snmp_WriteSnmpdConf()
{
    SnmpSettings settings;
    if (!readSnmpSettings(settings))
        return -1;
    const std::string path = devicePath(kConf);
    makeFolders(path);
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return -2;
    const std::string text = snmpdConf(settings);
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    return ok ? 0 : -2;
}

int snmpStart()
{
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigprocmask(SIG_BLOCK, &ending, nullptr);

    writePidFile(kWatcherPid, getpid());
    if (snmp_WriteSnmpdConf() != 0) {
        removeFile(kWatcherPid);
        return -1;
    }
    // The users come from the written file, not from an earlier run's persistent file.
    removeFile(kPersistentConf);
    removeFile(kAgentPid);
    makeFolders(devicePath(kPersistentConf));
    pid_t agent = runAgent();
    if (agent < 0 || !agentUp(agent)) {
        if (agent > 0)
            endAgent(agent);
        removeFile(kWatcherPid);
        return -2;
    }
    // Watch: the pid file removed ("stop", a failed reconfiguration), SIGINT or TERM end the watch.
    // An agent that dies meanwhile is started again; when that fails, this
    // instance ends with its pid file left, as a program that died.
    const timespec step{std::chrono::duration_cast<std::chrono::seconds>(kWatchStep).count(), 0};
    while (exists(kWatcherPid)) {
        if (sigtimedwait(&ending, nullptr, &step) > 0)
            break;
        int status = 0;
        if (waitpid(agent, &status, WNOHANG) != agent)
            continue;
        // "stop" removes the pid file before it ends the agent; a stop signal
        // to the process group is pending here before the agent's end is seen.
        sigset_t pending;
        sigpending(&pending);
        if (!exists(kWatcherPid) || sigismember(&pending, SIGINT) || sigismember(&pending, SIGTERM))
            break;
        const std::string how = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                                    : "exit status " + std::to_string(WEXITSTATUS(status));
        const std::string line = "SYS: snmpd died (" + how + "), started again";
        std::printf("snmpcfg: %s\n", line.c_str());
        std::fflush(stdout);
        log_main(line.c_str());
        removeFile(kAgentPid);
        agent = runAgent();
        if (agent < 0 || !agentUp(agent)) {
            if (agent > 0)
                endAgent(agent);
            return -2;
        }
    }
    endAgent(agent);
    return 0;
}

int snmpReConfig()
{
    removeFile(kPersistentConf);
    if (snmp_WriteSnmpdConf() != 0) {
        removeFile(kWatcherPid);
        return -1;
    }
    int agent = ownAgent();
    if (agent > 0) {
        kill(agent, SIGHUP);
        std::this_thread::sleep_for(kReconfigureSettle);
    }
    return 0;
}

int snmpStop()
{
    int agent = ownAgent();
    // The watcher reads an agent that ends without its pid file as stopped, not dead.
    removeFile(kWatcherPid);
    if (agent > 0)
        kill(agent, SIGKILL);
    removeFile(kAgentPid);
    removeFile(kPersistentConf);
    return 0;
}
