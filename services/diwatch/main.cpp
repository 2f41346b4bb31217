// diwatch: mirrors the board's digital lines into the store's flags on every
// pass of its loop, paced by the driver's watch-word request, and writes its
// heartbeat for procguard.
#include "audio_test_switch.h"
#include "input_watcher.h"

#include "board_node.h"
#include "board_requests.h"
#include "spawn.h"
#include "store_loader.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kStoreLibrary[] = "/userdisk/cfgcore.so";
constexpr char kAudioCodecTool[] = "/userdisk/acodecreg";
constexpr int kPriority = -10;

char* flag(const char* section, const char* key) { return store::getConfigValue(section, key, 0, nullptr); }

char* numbered(const char* section, const char* format, int n)
{
    char key[32];
    std::snprintf(key, sizeof key, format, n);
    return flag(section, key);
}

WatchFlags bindFlags()
{
    WatchFlags f;
    for (int n = 1; n <= 2; ++n) {
        f.inputEvent[n - 1] = numbered("event", "di%02d", n);
        f.inputStatus[n - 1] = numbered("event", "di%02dstatus", n);
        f.inputChange[n - 1] = numbered("event", "di%02dstatuschange", n);
        f.triggerCondition[n - 1] = numbered("dialarm", "triggercond%02d", n);
        f.relayStatus[n - 1] = numbered("event", "do%02dstatus", n);
        f.relayChange[n - 1] = numbered("event", "do%02dstatuschange", n);
        f.relaySetting[n - 1] = numbered("systemio", "do%02d", n);
        f.powerStatus[n - 1] = numbered("event", "power%02dstatus", n);
        f.powerFail[n - 1] = numbered("event", "powerfail%02d", n);
    }
    f.audioTest = flag("event", "audioteststatus");
    f.systemStatus = flag("event", "sysstatus");
    f.fault = flag("event", "faultstatus");
    f.ptz = flag("event", "ptzstatus");
    f.heartbeat = flag("process", "diwatch");
    return f;
}

unsigned long long nowMs()
{
    using namespace std::chrono;
    return static_cast<unsigned long long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The register tool runs on its own; its ended runs are collected on each pass.
void runAudioCodecTool(bool on) { spawnProgram({kAudioCodecTool, "1", "5", on ? "21" : "20"}); }

void reapEndedTools()
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

int readWord(BoardNode& node, unsigned long code, uint32_t& out)
{
    be32 word = 0;
    if (node.request(code, &word) != 0)
        return -1;
    out = word;
    return 0;
}

int watchLoop(BoardNode& node, const WatchFlags& flags)
{
    uint32_t mode = 0;
    if (readWord(node, board::kDioWatchMode, mode) != 0)
        return 1;
    std::printf("GPIOEventThread::Execute   PID=%d------------\n", int(getpid()));
    AudioTestSwitch audioSwitch(runAudioCodecTool);
    InputWatcher watcher(flags, [&](bool on) { audioSwitch.request(on, nowMs()); });
    for (;;) {
        watcher.beat();
        uint32_t watchWord = 0;
        if (readWord(node, board::kDioReadWatchWord, watchWord) != 0)
            break;
        audioSwitch.service(nowMs());
        reapEndedTools();
        if (!watcher.watch(watchWord))
            continue;
        uint32_t systemWord = 0;
        if (readWord(node, board::kDioReadOutputs, systemWord) != 0)
            break;
        watcher.system(systemWord);
    }
    std::printf("GPIOEventThread Exit.....\n");
    return 1;
}

} // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setpriority(PRIO_PROCESS, 0, kPriority); // refused without the right; the loop works all the same
    void* library = openDLL(kStoreLibrary);
    if (library == nullptr)
        return 1;
    BoardNode node(board::kDigitalIoNode);
    if (!node.isOpen()) {
        std::printf("/dev/dumbio Open Error..\n");
        return -1;
    }
    be32 start = 1;
    node.request(board::kDioWatchStart, &start);
    const WatchFlags flags = bindFlags();
    if (flags.systemStatus == nullptr || flags.fault == nullptr || flags.ptz == nullptr) {
        std::printf("diwatch: status keys missing in the store\n");
        return -1;
    }
    int rc = watchLoop(node, flags);
    closeDLL(library);
    std::printf("diwatch: end\n");
    return rc;
}
