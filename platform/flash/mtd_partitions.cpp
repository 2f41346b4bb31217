/*
 * Finds a partition's name by reading the kernel's table line by line until the number matches.
 */
#include "mtd_partitions.h"

#include "device_root.h"

#include <cstdio>
#include <cstring>

std::string mtdPartitionName(int mtdNumber)
{
    FILE* table = std::fopen(devicePath("/proc/mtd").c_str(), "re");
    if (table == nullptr)
        return "";
    std::string found;
    char line[256];
    while (std::fgets(line, sizeof line, table) != nullptr) {
        int number = -1;
        unsigned size = 0, eraseSize = 0;
        int nameAt = 0;
        // sscanf does not count %n, so 3 means that the numbers were read. Only a nameAt above 0
        // shows that the opening quote matched too; the table's heading line fails here and is
        // skipped.
        if (std::sscanf(line, "mtd%d: %x %x \"%n", &number, &size, &eraseSize, &nameAt) != 3 || nameAt == 0 ||
            number != mtdNumber)
            continue;
        const char* name = line + nameAt;
        const char* end = std::strchr(name, '"');
        if (end != nullptr)
            found.assign(name, end);
        break;
    }
    std::fclose(table);
    return found;
}
