// flashimage: writes the PC's flash set into a device root: the partition
// files /dev/mtd0 to /dev/mtd7, /proc/mtd and the FIS directory.
//   flashimage [--version "1.0.0 1.0.1"] DEVICE_ROOT
#include "flash_set.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    std::string version = "1.0.0 1.0.1";
    std::string root;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--version" && i + 1 < argc)
            version = argv[++i];
        else if (arg.rfind("--", 0) != 0 && root.empty())
            root = arg;
        else
            root.clear(), i = argc;
    }
    if (root.empty() || version.size() > 60 || version.find('\n') != std::string::npos) {
        std::fprintf(stderr, "usage: flashimage [--version \"A.B.C D.E.F\"] DEVICE_ROOT\n");
        return 2;
    }
    setenv("NUVRA_ROOT", root.c_str(), 1);
    if (!flashset::writeFlashSet(version + "\n")) {
        std::fprintf(stderr, "flashimage: cannot write the flash set under %s\n", root.c_str());
        return 1;
    }
    return 0;
}
