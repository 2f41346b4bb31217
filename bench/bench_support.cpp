#include "bench_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bench {

namespace {
constexpr char kNamespaceMark[] = "NUVRA_BENCH_IN_NAMESPACE";
}

bool enterOwnNamespaces(char** argv, Namespaces namespaces)
{
    // The test kit finds the device programs and tools/ through these.
    const std::string build = fs::canonical("/proc/self/exe").parent_path().parent_path().string();
    setenv("NUVRA_BUILD_DIR", build.c_str(), 0);
    setenv("NUVRA_SOURCE_DIR", NUVRA_SOURCE_DIR, 0);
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

} // namespace bench
