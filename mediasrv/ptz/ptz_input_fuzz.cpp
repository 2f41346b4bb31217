// The PTZ parsers of outside input: an uploaded driver package, a serial tool
// send string and a custom command text.
#include "driver_package.h"
#include "ptz_job.h"
#include "serial_tool.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string in(reinterpret_cast<const char*>(data), size);
    std::string object;
    unpackDriverPackage(in, object);
    std::vector<SendStep> steps;
    std::string error;
    parseSendString(in, steps, error);
    std::string bytes;
    parseCustomCommand(in, bytes);
    return 0;
}
