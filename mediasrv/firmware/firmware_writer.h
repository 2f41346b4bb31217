#pragma once
// Checks a firmware package and writes its images to flash: every check of
// every image passes before the first erase; each image is erased, written,
// read back and compared, and only then is its FIS directory entry updated.
// Progress text for the person upgrading goes to the sink as it happens.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class MtdPort;

namespace firmware {

using ProgressSink = std::function<void(const std::string& text)>;

// buffer holds the request body as received: the multipart part's header
// lines, then the package. True once every image is written.
bool extract(const uint8_t* buffer, size_t length, const ProgressSink& say);

// Erases every block of an open partition, with progress text; unlocks each
// block first when asked. True on success.
bool eraseWholeDevice(MtdPort& port, bool unlockFirst, const ProgressSink& say);

} // namespace firmware
