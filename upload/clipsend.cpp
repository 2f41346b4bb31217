// clipsend: sends the pre-alarm and after clips of the alarm video request
// (segment 1242), marked by mediasrv in the pre-alarm store (1234), by FTP and
// by mail, one sender object per part and channel.
#include "program_support.h"
#include "send_ftp.h"
#include "send_mail.h"

#include "alarm_records.h"
#include "ipc_layout.h"
#include "prealarm_layout.h"
#include "store_loader.h"

#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using namespace upload;

constexpr char kStoreLibrary[] = "/userdisk/cfgcore.so";
constexpr useconds_t kPollUs = 100000;
constexpr int kExit = 1;

timeval timeOf(uint32_t seconds, uint32_t microseconds) { return {time_t(seconds), suseconds_t(microseconds)}; }

// Hands a marked element to its senders, once.
void servePart(tag_Alarm_Video_Buffer& request, int part, SendFTP& byFtp, SendMail& byMail, char* blocks,
               tag_AllocTable* entries)
{
    tag_Alarm_Video_Buffer_Element& element = request.elements[part];
    if (element.state != 1)
        return;
    // Marked for neither channel: the element is released at once, without waiting for ready.
    if (element.sendByFtp == 0 && element.sendByMail == 0) {
        element.state = 0;
        return;
    }
    if (element.ready != 1)
        return;
    // Keeps the reads of the element's ticks, times and content from being ordered before the
    // check of ready above.
    std::atomic_thread_fence(std::memory_order_acquire);
    // Ticks, times and content are set before the sender is started, since StartSend is given
    // nothing but a null pointer.
    auto handOver = [&](SendObject& sender) {
        sender.setTick(0, element.endTick, timeOf(element.endSeconds, element.endMicroseconds));
        sender.setStartTick(element.startTick, timeOf(element.startSeconds, element.startMicroseconds));
        sender.addVideoContent(&element, blocks, entries);
        sender.StartSend(nullptr);
        sender.StartSend0();
    };
    if (element.sendByMail == 1) {
        // Subject and text come from the request, not the element, so the mails of both parts
        // carry the same ones.
        byMail.setSubject(request.subject);
        byMail.setTextContent(request.text);
        handOver(byMail);
    }
    if (element.sendByFtp == 1)
        handOver(byFtp);
    // The value 2 fails the ready test on later passes, so the clip is not handed over again while
    // state is still 1.
    element.ready = 2;
}

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Asks for the default nice value 0 in place of one inherited from the parent process.
    setpriority(PRIO_PROCESS, 0, 0);
    void* library = openDLL(kStoreLibrary);
    if (library == nullptr)
        return kExit;
    void* store = upload::attachSegment(ipc::kPreAlarmStoreKey, ipc::kPreAlarmStoreSize, nullptr, nullptr);
    if (store == nullptr)
        return kExit;
    auto* request = static_cast<tag_Alarm_Video_Buffer*>(upload::attachSegment(
        ipc::kAlarmVideoKey, ipc::kAlarmVideoSize, "[alarmsend]Alarm Video Buffer Share Memory Get Error--1!!",
        "[alarmsend]Alarm Video Buffer Share Memory Get Error--2!!"));
    if (request == nullptr)
        return kExit;
    char* blocks = prealarm::blockArea(store);
    tag_AllocTable* entries = prealarm::allocTable(store);

    StopFlags stop{{"additional", "firmwareupgrade"}, {"process", "clipsend"}};
    // Each part has its own pair of senders, so starting part 1 does not overwrite the ticks and
    // content set for part 0.
    SendFTP ftpSenders[2];
    SendMail mailSenders[2];
    for (int part = 0; part < 2; ++part) {
        for (SendObject* sender :
             {static_cast<SendObject*>(&ftpSenders[part]), static_cast<SendObject*>(&mailSenders[part])}) {
            sender->Initial();
            sender->kind = kKindClip;
            // The phase is the element's index in the request, 0 or 1, and servePart is later
            // called with the same index.
            sender->phase = uint16_t(part);
        }
    }
    while (!stop.raised()) {
        if (request->active == 1)
            for (int part = 0; part < 2; ++part)
                servePart(*request, part, ftpSenders[part], mailSenders[part], blocks, entries);
        usleep(kPollUs);
    }
    closeDLL(library);
    // _exit does not flush stdio, so pending output is written here. It also skips the destructors
    // of the sender arrays, which their threads may still be using.
    std::fflush(stdout);
    _exit(kExit); // sender threads are never stopped: they end with the process
}
