// pinprobe: a small stand-in for the platform's alarm event engine, which is
// not part of this system. It turns the raised alarm flags of section event,
// the weekly schedule map and the alarm settings into the request records the
// device programs serve (alarm snapshot slots, alarm video request, HTTP event
// slots, trap slots), closes the relays an alarm's settings name and publishes
// the I/O status block. It knows no trigger conditions beyond "flag raised".
//
//   pinprobe                      the engine (started by ctlhub at boot)
//   pinprobe post trap KIND int VALUE | text TEXT
//   pinprobe post http SERVERMASK FIRSTQUERY [SECONDQUERY]
//   pinprobe post snapshot DESTINATIONS BEFORE_S AFTER_S EVENT SUBJECT TEXT
//   pinprobe post video DESTINATIONS PRE_BYTES AFTER_BYTES SUBJECT TEXT
// A post writes one request (for tests and by hand) and exits with 0 when it
// was posted, 1 when there was no free slot or the areas are missing, 2 for a
// malformed command. DESTINATIONS: bit 0 mail, bit 1 FTP.
#include "alarm_areas.h"
#include "event_engine.h"
#include "request_posting.h"

#include "ipc_layout.h"
#include "store_loader.h"
#include "tick_clock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace pinprobe;
using namespace alarm_requests;

constexpr char kStoreLibrary[] = "/userdisk/cfgcore.so";
constexpr useconds_t kPollUs = 100000;

volatile sig_atomic_t stopRequested = 0;
void onStopSignal(int) { stopRequested = 1; }

bool parseInt(const char* text, long& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 0);
    return end != text && *end == '\0' && errno == 0;
}

int usage()
{
    std::fprintf(stderr, "usage: pinprobe [post trap|http|snapshot|video ...]\n");
    return 2;
}

int post(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string kind = argv[2];
    std::vector<long> numbers;
    auto numbersAt = [&](int first, int count) {
        numbers.clear();
        for (int i = first; i < first + count; ++i) {
            long n = 0;
            if (i >= argc || !parseInt(argv[i], n))
                return false;
            numbers.push_back(n);
        }
        return true;
    };
    AlarmAreas areas;
    auto posted = [&](bool ok) { return ok ? 0 : 1; };

    if (kind == "trap" && argc == 6 && numbersAt(3, 1)) {
        const std::string type = argv[4];
        long value = 0;
        if (type == "int" && parseInt(argv[5], value))
            return attachAlarmAreas(areas) ? posted(postTrap(areas, int(numbers[0]), kTrapValueInteger, int(value), ""))
                                           : 1;
        if (type == "text")
            return attachAlarmAreas(areas) ? posted(postTrap(areas, int(numbers[0]), kTrapValueText, 0, argv[5])) : 1;
        return usage();
    }
    if (kind == "http" && (argc == 5 || argc == 6) && numbersAt(3, 1))
        return attachAlarmAreas(areas)
            ? posted(postHttpEvent(areas, int(numbers[0]), argv[4], argc == 6 ? argv[5] : ""))
            : 1;
    if (kind == "snapshot" && argc == 9 && numbersAt(3, 3)) {
        if (!attachAlarmAreas(areas))
            return 1;
        unsigned now = GetTicksSinceBoot(), hz = GetTicksPerSec();
        SnapshotRequest request;
        request.destinations = uint32_t(numbers[0]);
        request.preAlarm = numbers[1] > 0;
        request.preAlarmTick = now - unsigned(numbers[1]) * hz;
        request.after = numbers[2] > 0;
        request.afterTick = now + unsigned(numbers[2]) * hz;
        request.eventName = argv[6];
        request.subject = argv[7];
        request.text = argv[8];
        return posted(postSnapshot(areas, request));
    }
    if (kind == "video" && argc == 8 && numbersAt(3, 3)) {
        if (!attachAlarmAreas(areas))
            return 1;
        VideoRequest request;
        request.destinations = uint32_t(numbers[0]);
        request.preAlarmBytes = int(numbers[1]);
        request.afterBytes = int(numbers[2]);
        request.alarmTick = GetTicksSinceBoot();
        timeval start{};
        gettimeofday(&start, nullptr);
        request.startSeconds = uint32_t(start.tv_sec);
        request.startMicroseconds = uint32_t(start.tv_usec);
        request.subject = argv[6];
        request.text = argv[7];
        return posted(postVideoRequest(areas, request));
    }
    return usage();
}

char* liveValue(const char* section, const char* key) { return store::getConfigValue(section, key, 0, nullptr); }

// ctlhub starts the engine before it creates the semaphore sets.
bool waitForStore(pid_t parent)
{
    while (semget(ipc::kStoreSemKey, 0, 0) < 0) {
        if (stopRequested || getppid() != parent)
            return false;
        usleep(kPollUs);
    }
    return true;
}

int runEngine()
{
    // The engine lives as long as ctlhub, which started it.
    pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    if (getppid() != parent || !waitForStore(parent))
        return 0;

    void* library = openDLL(kStoreLibrary);
    if (library == nullptr)
        return 1;
    AlarmAreas areas;
    if (!attachAlarmAreas(areas)) {
        closeDLL(library);
        return 1;
    }
    std::printf("pinprobe: engine running\n");
    std::fflush(stdout);
    EventEngine engine(areas, liveValue);
    const unsigned hz = GetTicksPerSec();
    while (!stopRequested && getppid() == parent) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        engine.poll(GetTicksSinceBoot(), hz, local);
        usleep(kPollUs);
    }
    store::endConfigShareMemory();
    closeDLL(library);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "post")
        return post(argc, argv);
    if (argc != 1)
        return usage();
    return runEngine();
}
