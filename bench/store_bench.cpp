// Configuration store benchmark: the median time of a getConfigValue lookup of
// a key in the last section, and the median round trip of a one-key
// transaction (lock, set, commit, applied by ctlhub, processsuccess "1").
// Runs in an IPC namespace and a device root of its own, with ctlhub started
// from the build tree.
#include "bench_support.h"
#include "device_under_test.h"
#include "store_loader.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLookupBatches = 200;
constexpr int kLookupsPerBatch = 10000;
constexpr int kTransactions = 300;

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
    return bench::median(samples);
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
    return bench::median(samples);
}

} // namespace

int main(int, char** argv)
{
    if (!bench::enterOwnNamespaces(argv, bench::Namespaces::Ipc))
        return 1;

    testsupport::DeviceUnderTest device;
    if (!device.start({"ctlhub"})) {
        std::fprintf(stderr, "store_bench: the store did not come up: %s\n", device.failure().c_str());
        return 1;
    }
    double lookup = lookupMedianUs();
    double roundTrip = roundTripMedianMs();
    std::printf("getConfigValue(httpevent, hostname), last section: median %.3f us (%d batches of %d)\n", lookup,
                kLookupBatches, kLookupsPerBatch);
    if (roundTrip < 0)
        std::printf("transaction round trip: failed\n");
    else
        std::printf("one-key transaction round trip (lock, set, commit, applied): median %.3f ms (%d runs)\n",
                    roundTrip, kTransactions);
    return roundTrip < 0 ? 1 : 0;
}
