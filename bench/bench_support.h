#pragma once
// What the benchmark programs share: namespaces of their own and medians.
// They run the device with the tests' fixture (testsupport/device_under_test.h)
// and host programs with testsupport/child_process.h.
#include <string>
#include <vector>

namespace bench {

enum class Namespaces { Ipc, IpcAndNetwork };

// Re-executes this program under unshare in namespaces of its own unless it
// already runs there: true inside them; false when the re-execution failed.
// Points the test kit at this program's build and source trees.
bool enterOwnNamespaces(char** argv, Namespaces namespaces);

// The median of the samples; -1 when there are none.
double median(std::vector<double> samples);

// One GET on a fresh connection to 127.0.0.1:port (about 10 s at most); the
// whole reply, head included, or "" when nothing came.
std::string httpGet(int port, const std::string& path);
// The body of an HTTP reply; "" when it has no end of head.
std::string bodyOf(const std::string& reply);

} // namespace bench
