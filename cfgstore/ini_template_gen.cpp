// Writes the firmware's template INI file from the default table: every
// section and key that is not volatile, with its default, in table order.
#include "ini_file.h"
#include "system_config.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::string text;
    bool persistent = false;
    for (const tag_SystemConfig* row = SystemConfig; row->flags != 0; ++row) {
        if (row->flags & row_flag::kSection) {
            persistent = !(row->flags & row_flag::kVolatile);
            if (persistent)
                ini::writeSectionLine(text, row->name);
        } else if (persistent) {
            ini::writeKeyLine(text, row->name, row->defaultValue);
        }
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
