/*
 * Turns a package description into bytes: one package header, then for each image its header
 * followed directly by its data, in the order given. The package checksum runs over the image
 * headers alone, and covers the data indirectly through the checksum in each header. The version
 * parser accepts what fits the 8, 8 and 16 bit header fields.
 */
#include "package_builder.h"

#include "firmware_package.h"

#include "image_crc.h"

#include <cstdio>
#include <cstring>

namespace firmware {

std::string buildPackage(const PackageSpec& spec)
{
    std::string body;
    uint32_t packageCrc = 0;
    for (const ImageSpec& image : spec.images) {
        ImageHeader h{};
        std::strncpy(h.name, image.name.c_str(), sizeof h.name - 1);
        h.flashBase = kNotGiven;
        h.memBase = kNotGiven;
        h.entryPoint = kNotGiven;
        h.regionSize = image.regionSize;
        h.dataLength = uint32_t(image.data.size());
        uint32_t crc = imageCrc(0, image.data.data(), image.data.size());
        // The checksum covers the whole region: 100 data bytes in a region of 256 add 156 erased
        // ones.
        if (image.regionSize > image.data.size())
            crc = imageCrcOfErased(crc, image.regionSize - image.data.size());
        h.imageChecksum = crc;
        h.mtdNumber = image.mtd;
        h.versionMajor = uint8_t(image.version.major);
        h.versionMinor = uint8_t(image.version.minor);
        h.versionBuild = uint16_t(image.version.build);
        packageCrc = imageCrc(packageCrc, &h, sizeof h);
        body.append(reinterpret_cast<const char*>(&h), sizeof h);
        body += image.data;
    }
    PackageHeader p{};
    p.magic = spec.wrongMagic ? kPackageMagic + 1 : kPackageMagic;
    p.imageCount = uint16_t(spec.images.size());
    p.checksum = spec.wrongChecksum ? ~packageCrc : packageCrc;
    p.totalLength = uint32_t(body.size());
    p.versionMajor = uint8_t(spec.version.major);
    p.versionMinor = uint8_t(spec.version.minor);
    p.versionBuild = uint16_t(spec.version.build);
    return std::string(reinterpret_cast<const char*>(&p), sizeof p) + body;
}

bool parseVersion(const std::string& text, Version& out)
{
    int used = 0;
    // %n stores how many characters were read and is not counted in the 3: "1.2.3x" gives 5
    // against a size of 6 and is refused.
    if (std::sscanf(text.c_str(), "%d.%d.%d%n", &out.major, &out.minor, &out.build, &used) != 3 ||
        size_t(used) != text.size())
        return false;
    return out.major >= 0 && out.major <= 255 && out.minor >= 0 && out.minor <= 255 && out.build >= 0 &&
        out.build <= 65535;
}

} // namespace firmware
