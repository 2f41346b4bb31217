#include "system_log_records.h"

#include "byte_order.h"
#include "device_root.h"
#include "system_log.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

void appendRecords(const char* devicePathOfLog, std::vector<std::string>& out)
{
    std::ifstream in(devicePath(devicePathOfLog), std::ios::binary);
    if (!in)
        return;
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < static_cast<size_t>(kSysLogHeaderSize))
        return;
    uint32_t count = loadBe32(reinterpret_cast<const uint8_t*>(file.data()));
    size_t stored = (file.size() - kSysLogHeaderSize) / kSysLogRecordSize;
    if (count > stored)
        count = static_cast<uint32_t>(stored);
    for (uint32_t i = 0; i < count; ++i) {
        const char* record = file.data() + kSysLogHeaderSize + static_cast<size_t>(i) * kSysLogRecordSize;
        out.emplace_back(record, strnlen(record, kSysLogRecordSize));
    }
}

} // namespace

std::vector<std::string> systemLogRecords()
{
    std::vector<std::string> records;
    appendRecords(kSysLogOldPath, records);
    appendRecords(kSysLogPath, records);
    return records;
}
