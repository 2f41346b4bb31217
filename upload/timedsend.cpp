// timedsend: during the minutes the weekly schedule marks for timed snapshots,
// copies the newest snapshot every sequential/snapshotsec seconds into one of
// its five upload slots (segment 1240) and sends it by mail or FTP.
#include "program_support.h"
#include "send_ftp.h"
#include "send_mail.h"
#include "sequential_buffer.h"
#include "timed_snapshots.h"

#include "ipc_layout.h"
#include "media_records.h"
#include "store_loader.h"
#include "sysv_ipc.h"
#include "system_log.h"
#include "tick_clock.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace upload;

constexpr char kStoreLibrary[] = "/userdisk/cfgcore.so";
constexpr int kExit = 1;
constexpr int kExitSetUp = -1;
constexpr useconds_t kFirstSnapshotPollUs = 10000;

// Ticks time the periods, while the local time serves only to find the schedule minute.
class SystemClock : public TimedClock {
public:
    unsigned ticks() override { return GetTicksSinceBoot(); }
    unsigned ticksPerSecond() override { return GetTicksPerSec(); }
    std::tm localTime() override
    {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local;
    }
    void sleepMs(int ms) override { usleep(useconds_t(ms) * 1000); }
};

const char* storeValue(const char* section, const char* key) { return liveStoreValue(section, key); }

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    GetTicksPerSec();
    setpriority(PRIO_PROCESS, 0, 0);
    auto* schedule = static_cast<const tag_ScheduleMap*>(
        upload::attachSegment(ipc::kScheduleMapKey, ipc::kScheduleMapSize, nullptr, nullptr));
    if (schedule == nullptr)
        return kExitSetUp;
    void* library = openDLL(kStoreLibrary);
    if (library == nullptr)
        return kExit;
    // One sender of each kind per slot, so the slot's index picks the sender whichever action is
    // set, and no two slots share one.
    static SendMail mailSenders[kSequentialSlots];
    static SendFTP ftpSenders[kSequentialSlots];
    for (int s = 0; s < kSequentialSlots; ++s) {
        for (SendObject* sender :
             {static_cast<SendObject*>(&mailSenders[s]), static_cast<SendObject*>(&ftpSenders[s])}) {
            sender->Initial();
            sender->kind = kKindTimedSnapshot;
            sender->phase = kPhaseTimed;
        }
    }
    SystemClock clock;
    // take holds these by reference and they are filled in further down; that works because the
    // loop calls take only from run, which comes after the attaching and the semaphore check.
    tag_Sequential_Buffer* slots = nullptr;
    tag_SnapShot_Ring* ring = nullptr;
    int ringSemId = -1;
    auto take = [&](int action) {
        for (int s = 0; s < kSequentialSlots; ++s) {
            tag_Sequential_Buffer& slot = slots[s];
            if (slot.inUse != 0)
                continue;
            // newest is read once, so the index that is checked, locked and copied stays the same
            // if a newer picture arrives meanwhile. The range check also covers -1, the value main
            // waits on before the first picture.
            int k = ring->newest;
            if (k < 0 || k >= int(media::kSnapshotCount) || P_Sem(ringSemId, k) != 0)
                return false;
            // The copy is made while the picture's semaphore is held, and the ring element is
            // released again before the sending starts.
            std::memcpy(static_cast<void*>(&slot.snapshot), &ring->elements[k], sizeof slot.snapshot);
            V_Sem(ringSemId, k);
            // Set before the sender starts, so a later period passes over this slot and does not
            // overwrite its picture during the send.
            slot.inUse = 1;
            SendObject& sender = action == 1 ? static_cast<SendObject&>(mailSenders[s]) : ftpSenders[s];
            timeval when{time_t(uint32_t(slot.snapshot.seconds)), suseconds_t(uint32_t(slot.snapshot.microseconds))};
            sender.setTick(0, 0, when);
            if (action == 1) {
                // The text gives the picture's own time, not the time of the mail. tm_year counts
                // from 1900 and tm_mon from 0; with a four-digit year the text is 19 characters
                // long.
                std::tm local{};
                time_t seconds = when.tv_sec;
                localtime_r(&seconds, &local);
                char text[64];
                std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                              local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
                mailSenders[s].setSubject("Sequential Snapshot");
                mailSenders[s].setTextContent(text);
            }
            sender.addSnapShotContent(&slot);
            sender.StartSend(nullptr);
            sender.StartSend0();
            return true;
        }
        return false;
    };
    TimedSnapshots loop(storeValue, schedule, clock, take);
    // From here on the exits use _exit, so the destructors of the static senders are not run.
    if (!loop.ok())
        _exit(kExit);
    slots = static_cast<tag_Sequential_Buffer*>(
        upload::attachSegment(ipc::kSequentialBufferKey, ipc::kSequentialBufferSize, nullptr, nullptr));
    if (slots == nullptr)
        _exit(kExit);
    // A System V segment outlives its process, so an inUse left set by an earlier run would keep
    // that slot out of use.
    std::memset(static_cast<void*>(slots), 0, sizeof(tag_Sequential_Buffer) * kSequentialSlots);
    ring = static_cast<tag_SnapShot_Ring*>(upload::attachSegment(
        ipc::kSnapshotRingKey, ipc::kSnapshotRingSize, "[run_ftp]SnapShot Buffer Share Memory Get Error--1!!",
        "[run_ftp]SnapShot Buffer Share Memory Get Error--2!!"));
    if (ring == nullptr)
        _exit(kExit);
    ringSemId = OpenSem(ipc::kSnapshotRingSemKey, int(media::kSnapshotCount));
    if (ringSemId < 0) {
        std::printf("SnapshotSemID Error!!\n");
        _exit(kExitSetUp);
    }
    StopFlags stop{{"additional", "firmwareupgrade"}, {"process", "timedsend"}, {"additional", "runftpstop"}};
    // Without this wait the first period could find no picture and pass without a snapshot. A
    // raised flag ends the wait too, and run looks at the same three settings before its first
    // period.
    while (ring->newest == -1 && !stop.raised())
        usleep(kFirstSnapshotPollUs);
    log_main("SYS: Sequential Snapshot Starts up!!");
    loop.run();
    RemoveShm(slots);
    RemoveShm(ring);
    closeDLL(library);
    log_main("SYS: Sequential Snapshot Stop...!!");
    // _exit does not flush stdio, so buffered output has to go out first.
    std::fflush(stdout);
    _exit(kExit);
}
