// uploadptzdriver.cgi: a PTZ driver package received on a thread of its own,
// checked (digest, ELF header, the plug-in asked in the probe helper, its
// record) and installed in the first free driver slot 3 to 10.
#include "ptz_forms.h"

#include "access_control.h"
#include "driver_package.h"
#include "plugin_probe.h"
#include "ptz_protocol.h"
#include "store_view.h"
#include "upload_body.h"

#include "device_root.h"
#include "store_loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr long kMaxBody = 100000;
constexpr int kFirstUploadSlot = 3;
constexpr int kSlots = 10;
constexpr int kForcedStaging = 2;
constexpr const char* kScratchFolder = "/inilog/ptzupload";

// Held from the accepted request until finishUpload has replied. It also protects the static model
// record in install, which only one upload may use at a time.
std::atomic<bool> uploadRunning{false};

// One upload's data. It is filled on the web server thread, handed to the worker, then posted back
// to finishUpload, which deletes it; only one thread uses it at a time.
struct Upload {
    webs_t wp = nullptr;
    int sock = -1;
    long length = 0;
    std::string body;
    std::string returnPage;
    unsigned multipart = 0;
    std::string boundary;
    std::string outcome;
};

bool receive(Upload& u)
{
    // Bytes the kit had already buffered are not awaited again: a length of 5000 with 1200
    // buffered leaves 3800. The min keeps the unsigned subtraction from wrapping when the buffer
    // holds more than the length.
    const size_t remaining = size_t(u.length) - std::min(u.body.size(), size_t(u.length));
    UploadOutcome outcome = receiveFromConnection(u.sock, remaining, [&u](const char* piece, size_t size) {
        u.body.append(piece, size);
        return true;
    });
    if (outcome == UploadOutcome::SelectError)
        std::printf("UploadPTZDriverThread Select Error----\n");
    else if (outcome != UploadOutcome::Complete)
        std::printf("UploadPTZDriverThread Disconnect----\n");
    return outcome == UploadOutcome::Complete;
}

// A folder only this process's user can enter, for the scratch file.
bool scratchFolder(std::string& path)
{
    path = devicePath(kScratchFolder);
    // An existing folder is accepted at this point, which is why its type, owner and mode are
    // checked and set below.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link to a directory is refused.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    // Needed for a folder that already existed, since mkdir's mode applies only to a new one.
    return chmod(path.c_str(), 0700) == 0;
}

// Writes data to a fresh file in the scratch folder; its path, or empty.
std::string writeScratch(const std::string& data)
{
    std::string folder;
    if (!scratchFolder(folder))
        return "";
    std::string name = folder + "/driver.XXXXXX";
    // mkstemp replaces the X characters in place, so name holds the real path afterwards.
    int fd = mkstemp(name.data());
    if (fd < 0)
        return "";
    // A short write counts as a failure, because a truncated plug-in must not reach the probe.
    bool ok = write(fd, data.data(), data.size()) == ssize_t(data.size());
    // close stands first in the expression so the descriptor is released even when the write
    // failed.
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(name.c_str());
        return "";
    }
    return name;
}

int chooseSlot()
{
    char key[16];
    // Takes the lowest slot with an empty name: with 3 and 4 named and 5 empty, it returns 5.
    // install calls this with the store lock held.
    for (int slot = kFirstUploadSlot; slot <= kSlots; ++slot) {
        std::snprintf(key, sizeof key, "drivers%02d", slot);
        const char* name = store_view::liveValue("camctrl", key, "");
        if (name[0] == '\0') {
            std::printf("slot is %d is free.....\n", slot);
            return slot;
        }
    }
    std::printf("***** all slot is ocuppied, overwrite last one.....\n");
    // With every slot from 3 to 10 named, slot 10 is reused and its driver replaced.
    return kSlots;
}

// Stages the slot's model name and file (the store lock is held); the
// store's result, not above 0 when it refused a value.
int stageSlot(int slot, const char* modelName, const char* file)
{
    char key[16];
    std::snprintf(key, sizeof key, "drivers%02d", slot);
    int staged = store::setConfigValue("camctrl", key, modelName, kForcedStaging);
    // A refused model name returns before the file key is staged; the caller then gives the lock
    // back.
    if (staged <= 0)
        return staged;
    std::snprintf(key, sizeof key, "drvfile%02d", slot);
    return store::setConfigValue("camctrl", key, file, kForcedStaging);
}

// The outcome text; installs the plug-in when everything holds.
std::string install(const std::string& body)
{
    std::string object;
    PackageFault fault = unpackDriverPackage(body, object);
    if (fault == PackageFault::DigestMismatch) {
        std::printf("MD5 sum ERROR!!\n");
        return "MD5 sum error";
    }
    if (fault != PackageFault::None)
        return "Not a PTZ driver package";
    // From here on each failing path unlinks this scratch file; on success the rename moves it
    // away.
    const std::string tested = writeScratch(object);
    if (tested.empty())
        return "Cannot store the driver";

    static ptz::tag_PtzModelInfo info;
    ProbeResult probe = probePlugin(tested, false, info);
    if (probe.outcome != ProbeOutcome::Ok) {
        if (probe.outcome == ProbeOutcome::NoLoadEntry)
            std::printf("Load driver func(InitModule) Error!\n");
        else if (probe.outcome == ProbeOutcome::NoModelEntry)
            std::printf("Load driver func(GetModelInfo) Error!\n");
        else
            std::printf("Test driver file Error! %s: %s\n", tested.c_str(), probe.detail.c_str());
        unlink(tested.c_str());
        return "The driver was refused: " + probe.detail;
    }

    // Staged before the file moves: a model name the store refuses leaves
    // every slot as it was.
    if (store::lockConfigSetting() != 0) {
        std::printf("Busy.....\n");
        std::printf("something wrong, remove so file %s\n", tested.c_str());
        unlink(tested.c_str());
        return "Busy";
    }
    const int slot = chooseSlot();
    char file[32];
    std::snprintf(file, sizeof file, "/inilog/%02d.so", slot);
    int staged = stageSlot(slot, info.modelName, file);
    if (staged <= 0) {
        store::resetConfigLock();
        unlink(tested.c_str());
        const char* reason = store::getErrorString(staged);
        // The store may have no text for a code, so the number is shown instead, as in "error -3".
        return "The store refused the model name: " +
            (reason && *reason ? std::string(reason) : "error " + std::to_string(staged));
    }
    // rename puts the whole file in place in one step but works only within one file system; the
    // scratch folder lies under /inilog, as the slot files do.
    if (rename(tested.c_str(), devicePath(file).c_str()) != 0) {
        store::resetConfigLock();
        unlink(tested.c_str());
        return "Cannot install the driver";
    }
    // Called only once the plug-in is in place, so the new slot keys do not take effect ahead of
    // their file.
    store::startProcess();
    return "Installed in slot " + std::to_string(slot);
}

// On the web server thread: the reply, then the next upload may come.
void finishUpload(void* arg)
{
    Upload* u = static_cast<Upload*>(arg);
    webs_t wp = u->wp;
    if (!u->returnPage.empty()) {
        websRedirect(wp, ("/" + u->returnPage).c_str());
    } else {
        websHeader(wp);
        websWrite(wp, "<body>\n");
        websWrite(wp, "Content-Type: %d\n", int(u->multipart));
        // The boundary comes from the request and the outcome can carry the probe's detail, so
        // both are escaped before they enter the page.
        websWrite(wp, "Boundary: %s\n", websEscapeHtml(u->boundary.c_str()).c_str());
        websWrite(wp, "Content-Length: %d\n", int(u->length));
        websWrite(wp, "<p id=\"result\">%s</p>\n", websEscapeHtml(u->outcome.c_str()).c_str());
        websWrite(wp, "</body>\n");
        websFooter(wp);
        websDone(wp, 200);
    }
    // The flag is cleared last, so a new upload cannot start while this one is still being
    // answered.
    delete u;
    uploadRunning = false;
}

void UploadPTZDriverThread(Upload* u)
{
    u->outcome = receive(*u) ? install(u->body) : "The upload ended early";
    std::printf("PTZ driver upload: %s\n", u->outcome.c_str());
    // The reply is posted because it belongs on the web server thread. The worker must not touch u
    // after this call, since finishUpload deletes it.
    websPostToServer(finishUpload, u);
}

} // namespace

void UploadPTZDriver(webs_t wp, char*, char*)
{
    if (websGetAccessLevel(wp) != kAccessFirstUser) {
        websError(wp, 403, "Only the administrator installs PTZ drivers");
        websDone(wp, 403);
        return;
    }
    const long length = websGetContentLength(wp);
    // Refused before uploadRunning is claimed, so this return has no flag to clear.
    if (length > kMaxBody || length <= 0) {
        if (length > kMaxBody)
            std::printf("Oversized PTZ driver file, dropped!\n");
        websError(wp, 413, "A PTZ driver package is 1 to %ld bytes", kMaxBody);
        websDone(wp, 413);
        return;
    }
    bool idle = false;
    // Test and set happen in one atomic step, so of two uploads arriving together only one
    // proceeds.
    if (!uploadRunning.compare_exchange_strong(idle, true)) {
        websError(wp, 503, "Another PTZ driver upload is running");
        websDone(wp, 503);
        return;
    }
    // The request stays open while the worker receives and probes, so the kit's timeout must not
    // end it meanwhile.
    websCancelTimeout(wp);
    auto* u = new Upload;
    u->wp = wp;
    u->sock = websGetSocket(wp);
    u->length = length;
    // What the worker and the reply need is copied now, so the worker makes no request calls of
    // its own.
    u->returnPage = websGetRequestVar(wp, "returnpage", const_cast<char*>(""));
    u->multipart = websGetFlags(wp) & WEBS_MULTIPART;
    u->boundary = websGetMultipartBoundary(wp);
    u->body = takeBufferedBody(wp, size_t(length));
    std::thread(UploadPTZDriverThread, u).detach();
}
