// The INI loader's line reading: every line of a file, cut at its first "\n"
// and "\r", classified as section, key or refused.
#include "ini_file.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        line = line.substr(0, line.find('\r'));
        if (line.size() <= ini::kMaxStoreLine) {
            const char* problem = nullptr;
            ini::parseLine(line, &problem);
        }
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return 0;
}
