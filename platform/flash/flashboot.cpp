// flashboot: the boot loader's part on a PC run: the device reads its root
// file system and user disk versions from the flash it boots.
//   flashboot DEVICE_ROOT
#include "flash_set.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: flashboot DEVICE_ROOT\n");
        return 2;
    }
    setenv("NUVRA_ROOT", argv[1], 1);
    if (!flashset::bootVersions()) {
        std::fprintf(stderr, "flashboot: a version partition cannot be read under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
