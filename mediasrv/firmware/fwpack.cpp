// fwpack: builds a firmware package.
//   fwpack [--version A.B.C] [--wrong-magic] [--wrong-checksum] OUT
//          --image NAME MTD REGION_SIZE FILE [--image ...]
#include "package_builder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: fwpack [--version A.B.C] [--wrong-magic] [--wrong-checksum] OUT "
                 "--image NAME MTD REGION_SIZE FILE [--image ...]\n");
}

bool parseNumber(const char* text, uint32_t& out)
{
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 0);
    // Base 0 accepts decimal, 0x hex and octal with a leading 0. strtoull would wrap a negative
    // number instead of failing, and gives its largest value on overflow, which the range test
    // refuses.
    if (end == text || *end != '\0' || text[0] == '-' || v > 0xFFFFFFFFull)
        return false;
    out = uint32_t(v);
    return true;
}

bool readFile(const char* path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that cannot be opened leaves the stream failed without end of file, which gives
    // false. An empty file is accepted.
    return bool(in) || in.eof();
}

} // namespace

// Exit status is 0 when the package is written, 1 when the output fails and 2 for bad arguments.
int main(int argc, char** argv)
{
    firmware::PackageSpec spec;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--version" && i + 1 < argc) {
            if (!firmware::parseVersion(argv[++i], spec.version))
                return usage(), 2;
        } else if (arg == "--wrong-magic") {
            spec.wrongMagic = true;
        } else if (arg == "--wrong-checksum") {
            spec.wrongChecksum = true;
        } else if (arg == "--image" && i + 4 < argc) {
            firmware::ImageSpec image;
            image.name = argv[i + 1];
            // Takes the version read so far, so --version must come before the images it applies
            // to.
            image.version = spec.version;
            // 15 characters leave room for the NUL in the header's 16-byte name.
            if (image.name.empty() || image.name.size() > 15 || !parseNumber(argv[i + 2], image.mtd) ||
                !parseNumber(argv[i + 3], image.regionSize) || !readFile(argv[i + 4], image.data)) {
                std::fprintf(stderr, "fwpack: bad image %s\n", argv[i + 1]);
                return 2;
            }
            spec.images.push_back(image);
            // Skips the four values; the loop's own step then passes the option.
            i += 4;
        } else if (arg.rfind("--", 0) != 0 && out.empty()) {
            out = arg;
        } else {
            return usage(), 2;
        }
    }
    if (out.empty() || spec.images.empty())
        return usage(), 2;
    std::string package = firmware::buildPackage(spec);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(package.data(), std::streamsize(package.size()));
    // Flushing brings out write errors still hidden by buffering. A failed open ends up here too.
    if (!file.flush()) {
        std::fprintf(stderr, "fwpack: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
