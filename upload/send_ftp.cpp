/*
 * Runs a thread that waits for jobs and stores each job's files over FTP, on the second server
 * only when the first stored nothing. Initial binds the settings before it starts the thread, and
 * StartSend0 releases the signal for a job. Execute passes each server to SendTo, which opens,
 * logs in, sets mode, type and folder and calls StoreMaterial. The material is released after each
 * job, stored or not.
 */
#include "send_ftp.h"

#include "system_log.h"

#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr const char* kFtpPort = "21";
constexpr int kSenderPriority = -3;

bool empty(const char* value) { return value == nullptr || value[0] == '\0'; }

void logLine(const char* format, const char* a = "", const char* b = "")
{
    char line[200];
    std::snprintf(line, sizeof line, format, a, b);
    log_main(line);
}

} // namespace

using namespace upload;

SendFTP::SendFTP(StoreLookup lookup) : SendObject(lookup) {}

// Execute uses server and client, so the thread has to end before these members are destroyed.
SendFTP::~SendFTP() { Stop(); }

void SendFTP::Initial()
{
    for (int n = 0; n < 2; ++n) {
        char key[16];
        auto bind = [&](const char* format) {
            std::snprintf(key, sizeof key, format, n + 1);
            return Value("ftp", key);
        };
        server[n].address = bind("serverip%02d");
        server[n].port = bind("port%02d");
        server[n].user = bind("username%02d");
        server[n].password = bind("password%02d");
        server[n].folder = bind("folder%02d");
        server[n].passive = bind("pasvmode%02d");
    }
    BindNameSettings();
    Start(nullptr);
}

void SendFTP::StartSend0() { ReleaseStartSignal(); }

int SendFTP::Execute(void*)
{
    // Linux takes a thread id here, so the priority applies to this thread and not to the whole
    // program.
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), kSenderPriority); // refused without the right
    while (WaitForJob(*this)) {
        // A clip with a broken chain is tried on neither server, yet its material is still
        // released below.
        const bool clipIntact = kind != kKindClip || ClipChainIntact("FTP: ");
        for (int n = 0; n < 2 && clipIntact; ++n)
            if (SendTo(server[n]))
                break;
        ReleaseMaterial(false);
    }
    return 0;
}

bool SendFTP::SendTo(const Server& to)
{
    if (empty(to.address))
        return false;
    const char* port = empty(to.port) ? kFtpPort : to.port;
    if (client.DoOpen(to.address, port) <= 0) {
        logLine("FTP: Connect to Server %s:%s Error", to.address, port);
        client.DoClose();
        return false;
    }
    bool stored = false;
    if (client.DoLogin(to.user, to.password) < 0) {
        logLine("FTP: Login Error....");
    } else {
        // Any value but "1", null included, selects active mode.
        if (std::strcmp(to.passive ? to.passive : "", "1") == 0)
            client.DoPASVMode();
        else
            client.DoPORTMode();
        if (client.DoBinary() < 0)
            logLine("FTP: Set Binary Error....");
        else if (!empty(to.folder) && client.DoCD(to.folder) < 0)
            logLine("FTP: Change Folder Error....");
        else
            stored = StoreMaterial();
    }
    client.DoClose();
    return stored;
}

// True when at least one file was stored.
bool SendFTP::StoreMaterial()
{
    if (kind == kKindClip) {
        bool ok = client.DoPutBlock(clipData, allocTable, clipStart, clipEnd, fileName[1]) > 0;
        logLine(ok ? "FTP: Send Video [%s] success" : "FTP: Send Video Data [%s]Errorr....", fileName[1]);
        return ok;
    }
    const bool timed = kind == kKindTimedSnapshot;
    if (!timed && kind != kKindAlarmImages)
        return false;
    const char* success = timed ? "FTP: Send Snapshot [%s] success" : "FTP: Send Alarm Image [%s] success";
    const char* failure =
        timed ? "FTP: Send Snapshot Data [%s] Errorr...." : "FTP: Send Alarm Image Data [%s] Errorr....";
    // The After phase and timed snapshots send just image 1; other alarm jobs start at firstImage,
    // so 0 sends images 0 and 1.
    const int first = (kind == kKindAlarmImages && phase == kPhaseAfter) || timed ? 1 : firstImage;
    bool any = false;
    for (int k = first; k <= 1; ++k) {
        const void* record = ImageRecord(k);
        bool ok = record != nullptr && client.DoPutBlock(record, fileName[k]) > 0;
        logLine(ok ? success : failure, fileName[k]);
        // If image 0 was stored and image 1 fails, the result is still true, so the second server
        // is not tried.
        if (!ok)
            break;
        any = true;
    }
    return any;
}
