// httpnotify: sends the HTTP event requests queued in the event slots to the
// event servers of section httpevent, through five workers. Runs until the
// process is ended.
#include "event_server_thread.h"

#include "ipc_layout.h"
#include "store_loader.h"
#include "sysv_ipc.h"

#include <cstdio>
#include <unistd.h>

namespace {

constexpr char kStoreLibrary[] = "/userdisk/cfgcore.so";
constexpr int kWorkers = 5;
constexpr useconds_t kPollUs = 10000;

int fail(const char* message)
{
    std::printf("%s\n", message);
    return 1;
}

} // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    static EventServerThread workers[kWorkers];
    if (openDLL(kStoreLibrary) == nullptr)
        return fail("[HTTPNOTIFY] Dll Open Error...");
    auto segment = AttachShm<tag_EventServer_Buffer>(ipc::kEventServerKey, ipc::kEventServerSize);
    if (segment.failure == ShmFailure::kMissing)
        return fail("[HTTPNOTIFY] Share Memory Open Error...");
    if (!segment)
        return fail("[HTTPNOTIFY] Share Memory Get Error...");
    int semId = OpenSem(ipc::kEventServerSemKey, kEventServerSlots);
    if (semId < 0)
        return fail("[HTTPNOTIFY] Semaphore Open Error...");
    tag_EventServer_Buffer* slots = segment.address;
    // Requests queued before the start are discarded.
    for (int k = 0; k < kEventServerSlots; ++k) {
        slots[k].state = 0;
        SetSemVal(semId, k, 1);
    }
    for (EventServerThread& worker : workers)
        if (worker.Initial() != 0)
            return 1;
    for (;;) {
        dispatchPass(slots, semId, workers, kWorkers);
        usleep(kPollUs);
    }
}
