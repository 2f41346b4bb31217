#include "version_file.h"

#include "device_root.h"

#include <cstdio>

uint32_t packVersion(int major, int minor, int build)
{
    return uint32_t(major & 0xff) << 24 | uint32_t(minor & 0xff) << 16 | uint32_t(build & 0xffff);
}

bool readVersionFile(const char* devicePathOfFile, uint32_t triples[2])
{
    triples[0] = triples[1] = 0;
    FILE* f = std::fopen(devicePath(devicePathOfFile).c_str(), "re");
    if (f == nullptr)
        return false;
    int v[6] = {};
    int fields = std::fscanf(f, "%d.%d.%d %d.%d.%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    std::fclose(f);
    if (fields != 6)
        return false;
    triples[0] = packVersion(v[0], v[1], v[2]);
    triples[1] = packVersion(v[3], v[4], v[5]);
    return true;
}
