/*
 * Runs a thread that turns each job into one mail. Initial binds the servers before it starts the
 * thread, and StartSend0 releases the signal for a job. Execute builds the subject from the phase
 * and calls deliverMail, whose callback writes the text and then the attachments. The material is
 * released after each job, sent or not.
 */
#include "send_mail.h"

#include "chip_jpeg.h"

#include <cstdio>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
constexpr int kSenderPriority = -3;
} // namespace

using namespace upload;

SendMail::SendMail(StoreLookup lookup) : SendObject(lookup) {}

// The thread works with this object's client and server, so it is stopped while they still exist.
SendMail::~SendMail() { Stop(); }

void SendMail::Initial()
{
    for (int n = 0; n < 2; ++n)
        server[n] = bindMailServer(n + 1, [this](const char* section, const char* key) { return Value(section, key); });
    BindNameSettings();
    Start(nullptr);
}

void SendMail::StartSend0() { ReleaseStartSignal(); }

void SendMail::setSubject(const char* text) { std::snprintf(subject, sizeof subject, "%s", text ? text : ""); }

void SendMail::setTextContent(const char* text)
{
    std::snprintf(textContent, sizeof textContent, "%s", text ? text : "");
}

int SendMail::Execute(void*)
{
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), kSenderPriority); // refused without the right
    while (WaitForJob(*this)) {
        char built[128];
        if (phase == kPhaseTrigger)
            std::snprintf(built, sizeof built, "%s [Trigger]", subject);
        else if (phase == kPhaseAfter)
            std::snprintf(built, sizeof built, "%s [After]", subject);
        else
            std::snprintf(built, sizeof built, "%s", subject);
        // A broken clip chain means no mail at all, not a mail without its clip.
        if (kind != kKindClip || ClipChainIntact("SMTP: "))
            deliverMail(client, server, built, nullptr, [this] {
                return client.SendPartContent(smtp::kText, textContent, nullptr, nullptr, 0, nullptr, nullptr, 0, 0) ==
                    1 &&
                    SendAttachments();
            });
        ReleaseMaterial(true);
    }
    return 0;
}

bool SendMail::SendJpegPart(int image)
{
    const uint8_t* jpeg = nullptr;
    size_t length = 0;
    // The picture is cut out before anything is written, so a record without one leaves no part
    // header behind.
    if (!cutChipJpeg(ImageRecord(image), &jpeg, &length))
        return false;
    return client.SendPartHeader(0, "image/jpeg", nullptr, "base64", fileName[image]) == 1 &&
        client.SendPartContent(smtp::kBufferBase64, nullptr, nullptr, jpeg, int(length), nullptr, nullptr, 0, 0) == 1;
}

bool SendMail::SendAttachments()
{
    if (kind == kKindClip)
        return client.SendPartHeader(0, "application/octet-stream", nullptr, "base64", fileName[1]) == 1 &&
            client.SendPartContent(smtp::kBlockChainBase64, nullptr, nullptr, nullptr, 0, clipData, allocTable,
                                   clipStart, clipEnd) == 1;
    // A single image that fails makes the result false, so the message is not ended and
    // deliverMail goes on to the next server; in the list below a failure is passed over.
    if (kind == kKindTimedSnapshot || (kind == kKindAlarmImages && phase == kPhaseAfter))
        return SendJpegPart(1);
    if (kind == kKindAlarmImages) {
        // A picture that fails ends the list; the message is ended all the same.
        for (int k = firstImage; k <= 1; ++k)
            if (!SendJpegPart(k))
                break;
    }
    return true;
}
