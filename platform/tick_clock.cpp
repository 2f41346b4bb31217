/*
 * Reads the tick count and rate from the driver, or from CLOCK_MONOTONIC when the device is
 * missing. Each getter keeps its own descriptor, opened on its first call and held until the
 * process ends. The choice between driver and fallback is made in that call too, so a device that
 * appears later is not noticed.
 */
#include "tick_clock.h"

#include "device_root.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace {

constexpr unsigned long kReadTicks = 0x8004F701;       // _IOR(0xF7, 1, uint32)
constexpr unsigned long kReadTicksPerSec = 0x8004F702; // _IOR(0xF7, 2, uint32)
constexpr int kNoDriver = -2;

// PC seam: without the driver the clock runs on CLOCK_MONOTONIC at 100 Hz.
constexpr unsigned kMonotonicTicksPerSec = 100;

unsigned monotonicTicks()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12.345 s gives 1200 + 34 = 1234 ticks, the rest of a tick dropped.
    unsigned long long ticks = static_cast<unsigned long long>(now.tv_sec) * kMonotonicTicksPerSec +
        static_cast<unsigned long long>(now.tv_nsec) / (1000000000 / kMonotonicTicksPerSec);
    // Keeps the low 32 bits, so this clock wraps like a 32-bit tick counter.
    return static_cast<unsigned>(ticks);
}

// The driver descriptor, kNoDriver when the device root has no tick device.
int openDriver(const char* openError)
{
    std::string path = devicePath("/dev/puller");
    struct stat st {};
    // A regular file at this path counts as no driver.
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return kNoDriver;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::printf("%s\n", openError);
        std::exit(1);
    }
    return fd;
}

unsigned readDriver(int fd, unsigned long request, const char* readError)
{
    unsigned value = 0;
    if (ioctl(fd, request, &value) < 0) {
        std::printf("%s\n", readError);
        std::exit(1);
    }
    return value;
}

} // namespace

unsigned GetTicksSinceBoot()
{
    static const int fd = openDriver("[GetTicksSinceBoot]/dev/pulleropen write error");
    if (fd == kNoDriver)
        return monotonicTicks();
    return readDriver(fd, kReadTicks, "[GetTicksSinceBoot]iotcl error");
}

unsigned GetTicksPerSec()
{
    static const int fd = openDriver("[GetTicksPreHZ]/dev/puller open write error");
    if (fd == kNoDriver)
        return kMonotonicTicksPerSec;
    return readDriver(fd, kReadTicksPerSec, "[GetTicksPreHZ]iotcl error");
}
