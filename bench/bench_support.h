#pragma once
// What the benchmark programs share: namespaces of their own and medians.
// They run the device with the tests' fixture (testsupport/device_under_test.h)
// and host programs with testsupport/child_process.h.
#include <vector>

namespace bench {

enum class Namespaces { Ipc, IpcAndNetwork };

// Re-executes this program under unshare in namespaces of its own unless it
// already runs there: true inside them; false when the re-execution failed.
// Points the test kit at this program's build and source trees.
bool enterOwnNamespaces(char** argv, Namespaces namespaces);

// The median of the samples; -1 when there are none.
double median(std::vector<double> samples);

} // namespace bench
