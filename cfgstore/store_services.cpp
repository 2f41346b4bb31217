// The IP filter test and the firmware version word.
#include "cfgcore_exports.h"
#include "cfgcore_internal.h"

#include "device_root.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Decides whether an address may pass the IP filter and works out the firmware version number.
// IsValidIP reads its switch and its ten address and mask pairs from the configuration store on
// each call, so a changed live value counts at once. getFirmwareVersion fills the version array of
// the shared state in pairs, words 0 and 1 from the kernel device, 2 and 3 from the root file, 4
// and 5 from the userdisk file. A source that can't be read leaves zeros in its pair.
constexpr unsigned long kDumbioKernelVersion0 = 0x8004f109;
constexpr unsigned long kDumbioKernelVersion1 = 0x8004f10a;
constexpr char kDumbioPath[] = "/dev/dumbio";
constexpr char kRootVersionPath[] = "/var/kivonet/root_version";
constexpr char kUserdiskVersionPath[] = "/userdisk/userdisk_version";
constexpr int kFilterEntries = 10;

// a.b.c packed as a in the top byte, b in the next, c in the low 16 bits.
unsigned packVersion(int a, int b, int c)
{
    // Each part is masked to its field, so it can't spill into the next one; 2.1.7 becomes
    // 0x02010007, and plain unsigned comparison then orders versions.
    return (unsigned(a) & 0xff) << 24 | (unsigned(b) & 0xff) << 16 | (unsigned(c) & 0xffff);
}

void readKernelVersion(unsigned* words)
{
    words[0] = words[1] = 0;
    int fd = open(devicePath(kDumbioPath).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::printf("open write error\n");
    } else {
        // Both words are read into locals first, so that a failure of the second ioctl leaves the
        // pair at zero and not half filled.
        uint32_t w0 = 0, w1 = 0;
        if (ioctl(fd, kDumbioKernelVersion0, &w0) < 0 || ioctl(fd, kDumbioKernelVersion1, &w1) < 0) {
            std::printf("iotcl error\n");
        } else {
            words[0] = w0;
            words[1] = w1;
            close(fd);
            return;
        }
        close(fd);
    }
    std::printf("Failed to get kernel version\n");
}

void readVersionFile(const char* path, unsigned* words, const char* failure)
{
    words[0] = words[1] = 0;
    std::string file = devicePath(path);
    FILE* f = std::fopen(file.c_str(), "re");
    if (f == nullptr) {
        std::printf("Open file [%s] fail !\n", path);
        std::printf("%s", failure);
        return;
    }
    int v[6] = {};
    // All six numbers must parse, or both words stay zero; no message is printed in that case.
    if (std::fscanf(f, "%d.%d.%d %d.%d.%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
        words[0] = packVersion(v[0], v[1], v[2]);
        words[1] = packVersion(v[3], v[4], v[5]);
    }
    std::fclose(f);
}

bool parseAddress(const char* text, uint32_t& address)
{
    in_addr a;
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1)
        return false;
    // Kept in network byte order, the order IsValidIP expects of its argument.
    address = a.s_addr;
    return true;
}

} // namespace

int IsValidIP(unsigned address)
{
    char fallback[] = "0";
    // With the filter off, or no such key in the store, each address is admitted.
    if (cfgcore::readDecimal(getConfigValue("ipfilter", "enable", 0, fallback)) == 0)
        return 1;
    for (int n = 1; n <= kFilterEntries; ++n) {
        char key[16];
        std::snprintf(key, sizeof key, "allowip%02d", n);
        const char* allowed = getConfigValue("ipfilter", key, 0, nullptr);
        uint32_t net;
        if (allowed == nullptr || allowed[0] == '\0' || !parseAddress(allowed, net))
            continue;
        std::snprintf(key, sizeof key, "allowmask%02d", n);
        uint32_t mask;
        // An entry without a readable mask matches that single address only.
        if (!parseAddress(getConfigValue("ipfilter", key, 0, nullptr), mask))
            mask = 0xFFFFFFFFu;
        if ((net & mask) == (address & mask))
            return 1;
    }
    return 0;
}

unsigned getFirmwareVersion(void)
{
    unsigned* words = cfgcore::state().version;
    readKernelVersion(words);
    readVersionFile(kRootVersionPath, words + 2, "Failed to get root version\n");
    readVersionFile(kUserdiskVersionPath, words + 4, "Failed to get usrdisk version\n");
    return words[1] > words[5] ? words[1] : words[5];
}
