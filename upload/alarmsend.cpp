// alarmsend: delivers the text mails queued in the five text-mail slots
// (segment 1245, semaphore k of set 1308 for slot k): the configuration, the
// system log, the diagnosis report, or a free text, to smtp server 1, else 2.
#include "mail_delivery.h"
#include "program_support.h"
#include "text_listings.h"

#include "ipc_layout.h"
#include "request_slots.h"
#include "send_object.h"
#include "store_loader.h"
#include "sysv_ipc.h"
#include "text_mail_info.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

using namespace upload;

constexpr char kStoreLibrary[] = "/userdisk/cfgcore.so";
// Microseconds, so 100 ms of rest after a pass over the slots.
constexpr useconds_t kPollUs = 100000;
// Returned on failed setup and on an ordinary stop alike, so the exit status does not tell the two
// apart.
constexpr int kExit = 1;

const char* storeValue(const char* section, const char* key) { return liveStoreValue(section, key); }

// A listing's name with the local time when the mail is built.
std::string datedName(const char* format)
{
    // The format must take six integers in the order year, month, day, hour, minute, second.
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 print as 2026 and 03.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::snprintf(name, sizeof name, format, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    return name;
}

// Holds the two mail servers for the life of the process and turns a request into at most one
// deliverMail call. It never touches the slot's state or semaphore; main does both around send.
class TextMailSender {
public:
    TextMailSender()
    {
        for (int n = 0; n < 2; ++n)
            servers_[n] = bindMailServer(n + 1, storeValue);
    }

    void send(const tag_TextMail_Info& request)
    {
        switch (int32_t(request.kind)) {
        case kTextMailKindConfiguration:
            SendToMail(datedName("sys_config_%04d%02d%02d_%02d%02d%02d.ini"), configurationListing(storeValue),
                       "System Config File");
            break;
        case kTextMailKindSystemLog:
            SendToMail(datedName("syslog_%04d%02d%02d_%02d%02d%02d.log"), systemLogListing(), "System Log File");
            break;
        case kTextMailKindDiagnosis:
            SendToMail("diagnosis.txt", diagnosisListing(), "Diagnosis");
            break;
        case kTextMailKindText: {
            // One byte longer than the request's field and zeroed, so a subject or body that fills
            // its field to the last byte still ends in a terminator.
            char subject[sizeof request.subject + 1] = {};
            char body[sizeof request.body + 1] = {};
            std::memcpy(subject, request.subject, sizeof request.subject);
            std::memcpy(body, request.body, sizeof request.body);
            SendTextMail(subject, body);
            break;
        }
        default:
            break; // an unknown kind is freed without a mail
        }
    }

private:
    void SendToMail(const std::string& name, const Listing& lines, const char* subject)
    {
        // An empty listing ends here, before a client exists. A diagnosis request without a report
        // therefore sends nothing, and main frees its slot as usual.
        if (lines.empty())
            return;
        smtp client;
        deliverMail(client, servers_, subject, name.c_str(), [&] {
            for (const std::string& line : lines)
                if (client.SendPartContent(smtp::kText, line.c_str(), nullptr, nullptr, 0, nullptr, nullptr, 0, 0) != 1)
                    break; // the message is still ended
            // True even after a piece failed, which stops the loop but not the message.
            // SendTextMail differs: its single piece decides the result.
            return true;
        });
    }

    void SendTextMail(const char* subject, const char* body)
    {
        smtp client;
        deliverMail(client, servers_, subject, nullptr, [&] {
            return client.SendPartContent(smtp::kText, body, nullptr, nullptr, 0, nullptr, nullptr, 0, 0) == 1;
        });
    }

    MailServer servers_[2];
};

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    void* library = openDLL(kStoreLibrary);
    if (library == nullptr)
        return kExit;
    int semId = OpenSem(ipc::kTextMailSemKey, kTextMailSlots);
    if (semId < 0) {
        std::printf("TextMailInfoSemID Error!!\n");
        return kExit;
    }
    auto* slots = static_cast<tag_TextMail_Info*>(
        upload::attachSegment(ipc::kTextMailKey, ipc::kTextMailSize, "Text Mail Info Buffer Error!!", nullptr));
    if (slots == nullptr)
        return kExit;
    TextMailSender sender;
    StopFlags stop{{"additional", "firmwareupgrade"}, {"process", "alarmsend"}};
    while (!stop.raised()) {
        for (int k = 0; k < kTextMailSlots; ++k) {
            // Without the semaphore the slot is left for the next pass; continue also skips the
            // V_Sem, which would release something this process does not hold.
            if (P_Sem(semId, k) != 0)
                continue;
            if (slots[k].state == kTextMailRequested) {
                // The semaphore stays held from here until the slot is free again, so another
                // process that takes it for this slot waits while the mail goes out.
                slots[k].state = kTextMailSending;
                sender.send(slots[k]);
                // send reports no result, so the slot is freed whether or not a mail was
                // delivered, and the request is not tried again from here.
                slots[k].state = kTextMailFree;
            }
            V_Sem(semId, k);
        }
        usleep(kPollUs);
    }
    closeDLL(library);
    return kExit;
}
