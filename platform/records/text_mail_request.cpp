/*
 * Queues a text mail by attaching to the slot area and giving queueInFreeSlot a lambda that fills
 * the slot it picks. The static textMailArea keeps the attachment for later calls in the same
 * process.
 */
#include "text_mail_request.h"

#include "request_slots.h"
#include "text_mail_info.h"

namespace {
RequestSlotArea textMailArea{ipc::kTextMailKey,
                             ipc::kTextMailSize,
                             ipc::kTextMailSemKey,
                             kTextMailSlots,
                             "[GlobalFunc_SendTextMail]Text Mail Info Buffer Share Memory Get Error--1!!",
                             "[GlobalFunc_SendTextMail]Text Mail Info Buffer Share Memory Get Error--2!!",
                             "[GlobalFunc_SendTextMail]Text Mail Info Semaphore Get Error--1!!"};
} // namespace

int SendTextMail(const char* subject, const char* body)
{
    void* base = nullptr;
    int semId = -1;
    if (!textMailArea.attach(base, semId))
        return 0;
    auto* slots = static_cast<tag_TextMail_Info*>(base);
    bool queued = queueInFreeSlot(slots, semId, kTextMailSlots, [&](tag_TextMail_Info& slot) {
        // The slot is not cleared first, so kind and both texts have to be written for every mail.
        slot.kind = kTextMailKindText;
        copyTextField(slot.subject, subject);
        copyTextField(slot.body, body);
    });
    return queued ? 1 : 0;
}
