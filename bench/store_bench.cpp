// Configuration store benchmark: the median time of a getConfigValue lookup of
// a key in the last section, and the median round trip of a one-key
// transaction (lock, set, commit, applied by ctlhub, processsuccess "1").
// Runs in an IPC namespace and a device root of its own, with ctlhub started
// from the build tree.
#include "store_loader.h"

#include "ipc_layout.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/sem.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kNamespaceMark[] = "STORE_BENCH_IN_NAMESPACE";
constexpr int kLookupBatches = 200;
constexpr int kLookupsPerBatch = 10000;
constexpr int kTransactions = 300;

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

int reexecInNamespace(char** argv)
{
    setenv(kNamespaceMark, "1", 1);
    std::vector<const char*> args = {"unshare"};
    if (geteuid() != 0)
        args.push_back("-r");
    args.push_back("-i");
    std::string self = fs::canonical("/proc/self/exe").string();  // unshare's own would differ
    args.push_back(self.c_str());
    for (char** a = argv + 1; *a != nullptr; ++a)
        args.push_back(*a);
    args.push_back(nullptr);
    execvp("unshare", const_cast<char* const*>(args.data()));
    std::perror("store_bench: unshare");
    return 1;
}

pid_t startCtlhub(const std::string& build, const std::string& root)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::string cwd = root + "/userdisk", program = build + "/ctlhub/ctlhub";
        if (chdir(cwd.c_str()) == 0)
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

double lookupMedianUs()
{
    std::vector<double> samples;
    uintptr_t sink = 0;
    for (int b = 0; b < kLookupBatches; ++b) {
        auto start = Clock::now();
        for (int i = 0; i < kLookupsPerBatch; ++i)
            sink ^= reinterpret_cast<uintptr_t>(store::getConfigValue("httpevent", "hostname", 0, nullptr));
        std::chrono::duration<double, std::micro> took = Clock::now() - start;
        samples.push_back(took.count() / kLookupsPerBatch);
    }
    if (sink == 1)
        std::printf(" ");
    return median(samples);
}

// Milliseconds per transaction; a negative value when a step failed.
double roundTripMedianMs()
{
    char* success = store::getConfigValue("additional", "processsuccess", 0, nullptr);
    std::vector<double> samples;
    for (int i = 0; i < kTransactions; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "bench%d", i);
        auto start = Clock::now();
        if (store::lockConfigSetting() != 0)
            return -1;
        std::memcpy(success, "0", 2);
        if (store::setConfigValue("video", "text", text, 0) != 1 || store::startProcess() != 1)
            return -1;
        auto deadline = start + std::chrono::seconds(5);
        while (__atomic_load_n(&success[0], __ATOMIC_ACQUIRE) == '0') {
            if (Clock::now() > deadline)
                return -1;
        }
        std::chrono::duration<double, std::milli> took = Clock::now() - start;
        samples.push_back(took.count());
    }
    return median(samples);
}

} // namespace

int main(int, char** argv)
{
    if (std::getenv(kNamespaceMark) == nullptr)
        return reexecInNamespace(argv);

    fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
    char rootTemplate[] = "/tmp/store-bench-XXXXXX";
    if (mkdtemp(rootTemplate) == nullptr) {
        std::perror("store_bench: mkdtemp");
        return 1;
    }
    std::string root = rootTemplate;
    fs::create_directories(root + "/userdisk");
    fs::create_directories(root + "/inilog");
    fs::copy_file(build / "cfgstore/sys_config.ini", root + "/userdisk/sys_config.ini");
    fs::copy_file(build / "cfgstore/cfgcore.so", root + "/userdisk/cfgcore.so");
    setenv("NUVRA_ROOT", root.c_str(), 1);

    pid_t hub = startCtlhub(build.string(), root);
    for (int i = 0; i < 1000 && semget(ipc::kStoreSemKey, 0, 0) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    void* handle = openDLL("/userdisk/cfgcore.so");
    int status = 1;
    if (handle != nullptr) {
        double lookup = lookupMedianUs();
        double roundTrip = roundTripMedianMs();
        std::printf("getConfigValue(httpevent, hostname), last section: median %.3f us (%d batches of %d)\n",
                    lookup, kLookupBatches, kLookupsPerBatch);
        if (roundTrip < 0)
            std::printf("transaction round trip: failed\n");
        else
            std::printf("one-key transaction round trip (lock, set, commit, applied): median %.3f ms (%d runs)\n",
                        roundTrip, kTransactions);
        status = roundTrip < 0 ? 1 : 0;
        store::endConfigShareMemory();
        closeDLL(handle);
    } else {
        std::fprintf(stderr, "store_bench: the store did not come up\n");
    }
    kill(hub, SIGTERM);
    waitpid(hub, nullptr, 0);
    fs::remove_all(root);
    return status;
}
