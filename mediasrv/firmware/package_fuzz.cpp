// The firmware package check and write, as an upload delivers the body, over a
// flash set in a device root of its own.
#include "firmware_writer.h"

#include "flash_set.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

char folder[] = "/tmp/package-fuzz-XXXXXX";

void removeFolder() { std::filesystem::remove_all(folder); }

bool flashReady()
{
    static const bool ready = [] {
        if (mkdtemp(folder) == nullptr)
            return false;
        std::atexit(removeFolder);
        setenv("NUVRA_ROOT", folder, 1);
        return flashset::writeFlashSet("1.0.0 1.0.1\n");
    }();
    return ready;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!flashReady())
        std::abort();
    firmware::extract(data, size, [](const std::string&) {});
    return 0;
}
