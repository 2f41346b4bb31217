#pragma once
#include <cstdint>

// A version file of the device ("/var/kivonet/root_version",
// "/userdisk/userdisk_version"): two triples "%d.%d.%d %d.%d.%d", each packed
// as major << 24 | minor << 16 | build. False (both 0) when the file cannot be
// read or holds no two triples.
bool readVersionFile(const char* devicePathOfFile, uint32_t triples[2]);

uint32_t packVersion(int major, int minor, int build);
