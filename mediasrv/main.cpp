// mediasrv: binds the configuration store, starts the streaming side and the
// web server thread, announces itself in `additional`/`systemloadsuccess`, then
// polls its stop flags every 10 ms until ctlhub or the web server asks it to end.
#include "streaming_steps.h"
#include "web_server.h"

#include "spawn.h"
#include "store_loader.h"
#include "store_view.h"
#include "system_log.h"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr char kStoreLibrary[] = "/userdisk/cfgcore.so";
constexpr useconds_t kPollUs = 10000;

// Exit statuses of failed start-up steps.
constexpr int kExitStartFailed = 1;
constexpr int kExitRtspServerFailed = 255;

// One-character flags of the store, read and written in place. A flag the
// store lacks reads "0" from a buffer of its own.
struct Flag {
    char* value;
    char fallback[2] = {'0', '\0'};

    Flag(const char* section, const char* key) : value(store_view::liveValue(section, key))
    {
        if (value == nullptr)
            value = fallback;
    }
    Flag(const Flag&) = delete;
    Flag& operator=(const Flag&) = delete;
    char get() const { return __atomic_load_n(value, __ATOMIC_ACQUIRE); }
    void set(char c) { __atomic_store_n(value, c, __ATOMIC_RELEASE); }
};

struct Flags {
    Flag firmwareUpgrade{"additional", "firmwareupgrade"};
    Flag rtspStop{"additional", "rtspstop"};
    Flag webStop{"additional", "webstop"};
    Flag serviceStop{"additional", "servicestop"};
    Flag startUpload1{"additional", "startupload1"};
    Flag factoryDefault{"additional", "factorydefault"};
    Flag systemLoadSuccess{"additional", "systemloadsuccess"};
};

int rtspPort() { return std::atoi(store_view::liveValue("rtsp", "rtspport", "554")); }

void trace(const char* step) { std::printf("%s\n", step); }

// The collector and the pre-alarm store go first: that frees the pre-alarm
// segment, which a firmware upgrade uses as its buffer.
void stopAlarmSide()
{
    trace("Stop SendGroup ");
    mediasrv::stopAlarmSnapshots();
    trace("Stop PreRecord");
    mediasrv::stopPreAlarmStore();
    trace("delete SendGroup");
    mediasrv::deleteAlarmSnapshots();
    trace("delete PreRecord");
    mediasrv::deletePreAlarmStore();
}

// Runs the start-up sequence; 0, or the exit status of the step that failed.
int startUp(Flags& flags, pthread_t& webThread)
{
    flags.webStop.set('0');
    flags.rtspStop.set('0');
    flags.serviceStop.set('0');

    int port = rtspPort();
    char line[64];
    std::snprintf(line, sizeof line, "SYS: RTSP Server Starts at port %d", port);
    log_main(line);

    if (!mediasrv::createRtspServer(port))
        return kExitRtspServerFailed;
    if (!mediasrv::startCapture()) {
        std::printf("ChannelSession Initial Error..---------2\n");
        return kExitStartFailed;
    }
    if (!mediasrv::startRtspServer())
        return kExitRtspServerFailed;
    if (!mediasrv::startHttpPush()) {
        std::printf("MJPEGServerSession Initial Error....\n");
        return kExitStartFailed;
    }
    if (pthread_create(&webThread, nullptr, web_main, nullptr) != 0) {
        std::printf("mediasrv: cannot start the web server thread\n");
        return kExitStartFailed;
    }
    if (!mediasrv::startAlarmSnapshots() || !mediasrv::startPreAlarmStore())
        return kExitStartFailed;

    runProgram({"/userdisk/ledpin", "5", "2", "0"});
    flags.systemLoadSuccess.set('1');
    return 0;
}

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    setpriority(PRIO_PROCESS, static_cast<id_t>(getpid()), 0);
    std::printf("mediasrv   PID=%d------------\n", getpid());

    void* library = openDLL(kStoreLibrary);
    if (library == nullptr)
        return kExitStartFailed;
    std::printf("[avmain]----%p--------------------------------------------\n", library);

    Flags flags;
    pthread_t webThread{};
    if (int failed = startUp(flags, webThread); failed != 0) {
        std::fflush(stdout);
        _exit(failed); // threads already started end with the process
    }

    for (;;) {
        if (flags.factoryDefault.get() != '0') {
            // ctlhub resets the device; nothing is stopped.
            flags.systemLoadSuccess.set('0');
            std::fflush(stdout);
            _exit(0);
        }
        if (flags.rtspStop.get() == '1') {
            stopAlarmSide();
            trace("delete RTSPServer");
            mediasrv::deleteRtspServer();
            mediasrv::stopCapture();
            flags.webStop.set('1');
            trace("delete web");
            pthread_join(webThread, nullptr);
            flags.systemLoadSuccess.set('0');
            return 0;
        }
        if (flags.firmwareUpgrade.get() != '0') {
            stopAlarmSide();
            mediasrv::stopRtspServer();
            mediasrv::stopCapture();
            // ctlhub waits for this before the upload may use the pre-alarm segment.
            flags.startUpload1.set('1');
            // The web server thread ends by itself once the upgrade is done.
            trace("delete web");
            pthread_join(webThread, nullptr);
            flags.systemLoadSuccess.set('0');
            return 0;
        }
        usleep(kPollUs);
    }
}
