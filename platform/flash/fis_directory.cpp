/*
 * Finds directory entries by comparing their names as text, in slot order.
 */
#include "fis_directory.h"

#include <cstring>

namespace fis {

std::string entryName(const Entry& entry)
{
    if (static_cast<uint8_t>(entry.name[0]) == 0xFF)
        return "";
    return std::string(entry.name, strnlen(entry.name, kNameSize));
}

int findEntry(const Entry* directory, const char* name)
{
    // Unused slots read as "" too, so an empty name would match the first of them.
    if (name == nullptr || name[0] == '\0')
        return -1;
    for (size_t i = 0; i < kEntryCount; ++i) {
        if (entryName(directory[i]) == name)
            return int(i);
    }
    return -1;
}

} // namespace fis
