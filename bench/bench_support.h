#pragma once
// What the benchmark programs share: a namespace of their own, a private
// device root, device programs started from the build tree, medians.
#include <chrono>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace bench {

enum class Namespaces { Ipc, IpcAndNetwork };

// Re-executes this program under unshare in namespaces of its own unless it
// already runs there: true inside them; false when the re-execution failed.
bool enterOwnNamespaces(char** argv, Namespaces namespaces);

// The median of the samples; -1 when there are none.
double median(std::vector<double> samples);

// The build tree this program was built in.
std::string buildDir();

// Makes an empty device root /tmp/<name>-XXXXXX and sets NUVRA_ROOT to it;
// its path, or "" after printing why it failed.
std::string makeDeviceRoot(const std::string& name);

// The whole content of a file; "" when it cannot be read.
std::string readFile(const std::string& path);

// Sets key=value in the [section] block of an INI text; false when the
// section or the key is not there.
bool setIniValue(std::string& ini, const std::string& section, const std::string& key, const std::string& value);

// Replaces this (forked) process with the program argv[0]; exits 127 on failure.
[[noreturn]] void execProgram(const std::vector<std::string>& argv);

enum class Stderr { ToLog, Inherit };

// Starts a program in cwd with its output appended to log; its pid.
pid_t startProgram(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::string& log = "/dev/null", Stderr stderrTo = Stderr::ToLog);

// Runs a program to its end with its output discarded; its exit status, or -1.
int runToEnd(const std::vector<std::string>& argv);

// SIGTERM, and SIGKILL when the program has not ended within the grace time.
void stopProgram(pid_t pid, std::chrono::milliseconds grace);

// Polls done every pollEvery until it holds (true) or the timeout passes (false).
template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds pollEvery = std::chrono::milliseconds(10))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(pollEvery);
    }
    return true;
}

// Waits for the configuration store's semaphore (ctlhub has created the store).
bool waitForStore(std::chrono::milliseconds timeout);

// Binds the store once ctlhub has brought the device up (the codec chip booted
// and set up: mediasrv started earlier would see its encoder stopped again).
// The store library's handle, or nullptr when the device did not come up.
void* openStoreOnceDeviceUp(std::chrono::milliseconds timeout);

// Detaches from the store and unloads its library (a handle from openDLL).
void closeStore(void* handle);

} // namespace bench
