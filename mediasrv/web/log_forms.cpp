// Forms around the system log, the diagnosis report and maintenance mail:
// getsystemlog, clearlog, getdiagnosis, sendmail.
#include "diagnosis_report.h"
#include "form_reply.h"
#include "system_log_records.h"
#include "web_forms.h"

#include "device_root.h"
#include "diagnosis_files.h"
#include "ipc_layout.h"
#include "request_slots.h"
#include "system_log.h"
#include "text_mail_info.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// alarmsend holds a slot's semaphore while it sends that slot's mail; a busy
// slot is passed over after this long instead of blocking the web server.
constexpr int kSlotWaitMs = 1000;

// Semaphore k of the set guards slot k of the shared block; attach hands web_SendMail both the
// block and the semaphore id.
RequestSlotArea mailSlots{ipc::kTextMailKey,
                          ipc::kTextMailSize,
                          ipc::kTextMailSemKey,
                          kTextMailSlots,
                          "[web_SendMail]Text Mail Info Buffer Share Memory Get Error--1!!\n",
                          "[web_SendMail]Text Mail Info Buffer Share Memory Get Error--2!!\n",
                          "[web_SendMail]Text Mail Info Semaphore Get Error--1!!\n"};

} // namespace

void web_exportSystemLog(webs_t wp, char*, char*)
{
    // The records are joined in memory first, because websWriteBlock takes one block together with
    // its length.
    std::string records;
    for (const std::string& record : systemLogRecords())
        records += record + "\r\n";
    writePlainHead(wp, "HTTP/1.1 200 OK",
                   {"Content-Type: application/octet-stream Content-transfer-encoding: binary",
                    "Content-Disposition: filename=systemlog"});
    websWriteBlock(wp, records.data(), static_cast<int>(records.size()));
    websDone(wp, 200);
}

void web_ClearLog(webs_t wp, char*, char*)
{
    log_delete();
    websRedirect(wp, "/systemlog.asp");
}

void web_getDiagnosis(webs_t wp, char*, char*)
{
    // The report is rebuilt before the file is opened, so the download shows the current state.
    MakeDiagnosis(kDiagnosisText);
    std::ifstream in(devicePath(kDiagnosisTextFile), std::ios::binary);
    // Without a readable report the request is closed here, before any head or body is written.
    if (!in) {
        websDone(wp, 200);
        return;
    }
    // Read whole and in binary mode, so the size passed to websWriteBlock is the number of bytes
    // in the file.
    std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    writePlainHead(wp, "HTTP/1.1 200 OK",
                   {"Content-Type: application/octet-stream Content-transfer-encoding: binary",
                    "Content-Disposition: filename=Diagnosis"});
    websWriteBlock(wp, report.data(), static_cast<int>(report.size()));
    websDone(wp, 200);
}

void web_SendMail(webs_t wp, char*, char*)
{
    const char* type = websGetRequestVar(wp, "type", nullptr);
    const char* returnPage = websGetRequestVar(wp, "returnpage", nullptr);
    const char* message = "";
    void* base = nullptr;
    int semId = -1;
    // Only the first character is compared. The call comes before a slot is marked requested, so
    // it has returned by the time alarmsend can see the request.
    if (type && type[0] == '3')
        MakeDiagnosis(kDiagnosisText); // the mail carries the report as it is now
    if (!type) {
        message = "need 'type'\r\n";
    } else if (!mailSlots.attach(base, semId)) {
        message = "Mail Buffer Error\r\n";
    } else {
        auto* slots = static_cast<tag_TextMail_Info*>(base);
        for (int k = 0; k < kTextMailSlots; ++k) {
            // A nonzero result means the semaphore was not taken, so the loop moves on without
            // V_Sem.
            if (P_Sem_timed(semId, k, kSlotWaitMs) != 0)
                continue;
            // The state is read and changed under the slot's semaphore, so two requests cannot
            // claim the same slot.
            bool free = slots[k].state == kTextMailFree;
            if (free) {
                slots[k].kind = atoi(type);
                slots[k].state = kTextMailRequested;
            }
            // Released whether or not the slot was free, and before the break that limits a
            // request to one slot.
            V_Sem(semId, k);
            if (free)
                break;
        }
    }
    // With a return page the browser is redirected and message is not sent.
    if (returnPage) {
        websRedirect(wp, ("/" + std::string(returnPage)).c_str());
    } else {
        websResponse(wp, 200, message, nullptr);
        websDone(wp, 200);
    }
}
