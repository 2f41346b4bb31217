// snapsend: sends the pre-alarm, trigger and after pictures that mediasrv
// collected into the five alarm snapshot slots (segment 1241, semaphore s of
// set 1307 for slot s) by FTP and by mail, one sender object per slot, part
// and channel.
#include "program_support.h"
#include "send_ftp.h"
#include "send_mail.h"

#include "alarm_records.h"
#include "ipc_layout.h"
#include "store_loader.h"
#include "sysv_ipc.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace upload;
using namespace alarm_snapshot;

constexpr char kStoreLibrary[] = "/userdisk/cfgcore.so";
constexpr useconds_t kPollUs = 500000;
constexpr int kExit = 1;
constexpr int kExitSemaphore = -1;

timeval timeOf(const tag_SnapShot_Element& image)
{
    return {time_t(uint32_t(image.seconds)), suseconds_t(uint32_t(image.microseconds))};
}

struct SlotSenders {
    SendFTP ftp[2];
    SendMail mail[2];
};

// The sender gets the address of the slot itself, so the slot's contents have to stay put until
// the sending is over; this is why servePart frees a part only when nothing is pending for it. A
// pre-alarm picture supplies the start tick, and only for the trigger part.
void handOver(tag_Alarm_SnapShot_Buffer& slot, int part, SendObject& sender)
{
    const tag_SnapShot_Element& main = slot.images[part == kTriggerPart ? kTriggerImage : kAfterImage];
    sender.setTick(0, main.tick, timeOf(main));
    sender.addSnapShotContent(&slot);
    if (part == kTriggerPart && (slot.pictureFlags & kPreAlarm)) {
        const tag_SnapShot_Element& pre = slot.images[kPreAlarmImage];
        sender.setStartTick(pre.tick, timeOf(pre));
    }
    // The slot's field may be full to its last byte without a terminator; the extra zeroed byte
    // ends the copy in any case.
    char eventName[sizeof slot.eventName + 1] = {};
    std::memcpy(eventName, slot.eventName, sizeof slot.eventName);
    sender.StartSend(eventName);
    sender.StartSend0();
}

// Moves one part of a slot at most one step per call: 0 waits for the pictures, 1 hands them over,
// 2 waits for the sending to end. main calls it with the slot's semaphore held.
void servePart(tag_Alarm_SnapShot_Buffer& slot, int part, SlotSenders& senders)
{
    if (slot.inUse[part] != 1)
        return;
    switch (slot.progress[part]) {
    case 0:
        // cancel is honoured at this stage only; once progress is 1 the part runs through to its
        // end.
        if (slot.cancel == 1) {
            slot.toCollect = 0;
            slot.inUse[part] = 0;
        }
        break;
    case 1:
        // Keeps the reads of the slot's contents from being moved ahead of the read of progress
        // that found them ready.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (uint32_t(slot.destinations) & kByFtp)
            handOver(slot, part, senders.ftp[part]);
        if (uint32_t(slot.destinations) & kByMail) {
            char subject[sizeof slot.subject + 1] = {};
            char text[sizeof slot.text + 1] = {};
            std::memcpy(subject, slot.subject, sizeof slot.subject);
            std::memcpy(text, slot.text, sizeof slot.text);
            senders.mail[part].setSubject(subject);
            senders.mail[part].setTextContent(text);
            handOver(slot, part, senders.mail[part]);
        }
        // Set even if neither destination bit is on, so the part is handed over once and the next
        // round goes on to the release test.
        slot.progress[part] = 2;
        break;
    case 2: {
        // The trigger part answers for two pictures, so it is kept until the pre-alarm and trigger
        // bits have both left toCollect.
        const int16_t partBits = part == kTriggerPart ? int16_t(kPreAlarm | kTrigger) : kAfter;
        if (slot.pending[part].ftp == 0 && slot.pending[part].mail == 0 && (slot.toCollect & partBits) == 0)
            slot.inUse[part] = 0;
        break;
    }
    default:
        break;
    }
}

} // namespace

int main()
{
    // The error exits further down use _exit, which does not flush stdio; line buffering gets
    // their messages out at the newline even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    setpriority(PRIO_PROCESS, 0, 0);
    auto* slots = static_cast<tag_Alarm_SnapShot_Buffer*>(upload::attachSegment(
        ipc::kAlarmSnapshotKey, ipc::kAlarmSnapshotSize, "[alarmsend]Alarm SnapShot Buffer Share Memory Get Error--1!!",
        "[alarmsend]Alarm SnapShot Buffer Share Memory Get Error--2!!"));
    if (slots == nullptr)
        return kExit;
    void* library = openDLL(kStoreLibrary);
    if (library == nullptr)
        return kExit;
    StopFlags stop{{"additional", "firmwareupgrade"}, {"process", "snapsend"}};
    static SlotSenders senders[kSlots];
    for (int s = 0; s < kSlots; ++s) {
        for (int part = 0; part < 2; ++part) {
            for (SendObject* sender :
                 {static_cast<SendObject*>(&senders[s].ftp[part]), static_cast<SendObject*>(&senders[s].mail[part])}) {
                sender->Initial();
                sender->kind = kKindAlarmImages;
                sender->phase = uint16_t(part);
            }
        }
    }
    if (OpenSem(ipc::kSnapshotRingSemKey, 30) < 0) {
        std::printf("SnapshotSemID Error!!\n");
        _exit(kExitSemaphore);
    }
    int slotSemId = OpenSem(ipc::kAlarmSnapshotSemKey, kSlots);
    if (slotSemId < 0) {
        std::printf("AlarmSnapshotSemID Error!!\n");
        _exit(kExitSemaphore);
    }
    while (!stop.raised()) {
        for (int s = 0; s < kSlots; ++s) {
            // A slot whose semaphore is not obtained is left for the next round, half a second
            // later, and the other slots are still served.
            if (P_Sem_nw(slotSemId, s) != 1)
                continue;
            for (int part = 0; part < 2; ++part)
                servePart(slots[s], part, senders[s]);
            V_Sem(slotSemId, s);
        }
        usleep(kPollUs);
    }
    closeDLL(library);
    std::fflush(stdout);
    _exit(kExit);
}
