// vcodecimage: writes a firmware image the simulated chip boots from.
//   vcodecimage FILE   (the device root's /userdisk/vcodec.bin)
#include <cstdio>

#include "firmware_image.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vcodecimage FILE\n");
        return 2;
    }
    auto image = buildFirmwareImage();
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "vcodecimage: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
