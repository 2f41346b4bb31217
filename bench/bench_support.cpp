#include "bench_support.h"

#include "ipc_layout.h"
#include "store_loader.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bench {

namespace {
constexpr char kNamespaceMark[] = "NUVRA_BENCH_IN_NAMESPACE";
}

bool enterOwnNamespaces(char** argv, Namespaces namespaces)
{
    if (std::getenv(kNamespaceMark) != nullptr)
        return true;
    setenv(kNamespaceMark, "1", 1);
    std::vector<const char*> args = {"unshare"};
    if (geteuid() != 0)
        args.push_back("-r");
    args.push_back("-i");
    if (namespaces == Namespaces::IpcAndNetwork)
        args.push_back("-n");
    std::string self = fs::canonical("/proc/self/exe").string();  // unshare's own would differ
    args.push_back(self.c_str());
    for (char** a = argv + 1; *a != nullptr; ++a)
        args.push_back(*a);
    args.push_back(nullptr);
    execvp("unshare", const_cast<char* const*>(args.data()));
    std::fprintf(stderr, "%s: unshare: %s\n", program_invocation_short_name, std::strerror(errno));
    return false;
}

double median(std::vector<double> samples)
{
    if (samples.empty())
        return -1;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

std::string buildDir()
{
    return fs::canonical("/proc/self/exe").parent_path().parent_path().string();
}

std::string makeDeviceRoot(const std::string& name)
{
    std::string path = "/tmp/" + name + "-XXXXXX";
    if (mkdtemp(path.data()) == nullptr) {
        std::fprintf(stderr, "%s: mkdtemp: %s\n", program_invocation_short_name, std::strerror(errno));
        return "";
    }
    setenv("NUVRA_ROOT", path.c_str(), 1);
    return path;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool setIniValue(std::string& ini, const std::string& section, const std::string& key, const std::string& value)
{
    size_t at = ini.find("[" + section + "]\n");
    if (at == std::string::npos)
        return false;
    size_t next = ini.find("\n[", at + 1);
    size_t line = ini.find("\n" + key + "=", at);
    if (line == std::string::npos || (next != std::string::npos && line > next))
        return false;
    size_t end = ini.find('\n', line + 1);
    ini.replace(line + 1, end == std::string::npos ? std::string::npos : end - line - 1, key + "=" + value);
    return true;
}

void execProgram(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

pid_t startProgram(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log,
                   Stderr stderrTo)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(fd, 1);
        if (stderrTo == Stderr::ToLog)
            dup2(fd, 2);
        if (chdir(cwd.c_str()) == 0)
            execProgram(argv);
        _exit(127);
    }
    return pid;
}

int runToEnd(const std::vector<std::string>& argv)
{
    pid_t pid = startProgram(argv, "/");
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stopProgram(pid_t pid, std::chrono::milliseconds grace)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    if (waitUntil([pid] { return waitpid(pid, nullptr, WNOHANG) == pid; }, grace))
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool waitForStore(std::chrono::milliseconds timeout)
{
    return waitUntil([] { return semget(ipc::kStoreSemKey, 0, 0) >= 0; }, timeout);
}

void* openStoreOnceDeviceUp(std::chrono::milliseconds timeout)
{
    if (!waitForStore(timeout))
        return nullptr;
    void* handle = openDLL("/userdisk/cfgcore.so");
    if (handle == nullptr)
        return nullptr;
    const char* up = store::getConfigValue("process", "ctlhub", 0, nullptr);
    if (up != nullptr && waitUntil([up] { return up[0] == '1'; }, timeout))
        return handle;
    closeStore(handle);
    return nullptr;
}

void closeStore(void* handle)
{
    store::endConfigShareMemory();
    closeDLL(handle);
}

} // namespace bench
