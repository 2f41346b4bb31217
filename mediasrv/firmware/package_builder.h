#pragma once
// Builds firmware packages (the fwpack tool and the tests): good ones, and on
// request ones with a wrong magic or package checksum.
#include <cstdint>
#include <string>
#include <vector>

namespace firmware {

struct Version {
    int major = 0, minor = 0, build = 0;
};

struct ImageSpec {
    std::string name; // FIS entry, at most 15 characters
    uint32_t mtd = 0;
    uint32_t regionSize = 0;
    std::string data;
    Version version;
};

struct PackageSpec {
    Version version;
    std::vector<ImageSpec> images;
    bool wrongMagic = false;
    bool wrongChecksum = false;
};

// The package's bytes; an image whose data is larger than its region is
// still built (its checksum then covers the data alone).
std::string buildPackage(const PackageSpec& spec);

// "A.B.C"; false when text is not three numbers in range.
bool parseVersion(const std::string& text, Version& out);

} // namespace firmware
