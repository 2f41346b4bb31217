// The firmware upgrade form and its thread: the hand-shake that frees the
// pre-alarm segment, the upload into it, the version report, the package
// check and flash write, the progress reply and the restart.
#include "form_reply.h"
#include "upload_body.h"
#include "web_forms.h"
#include "web_server.h"

#include "firmware_version.h"
#include "firmware_writer.h"

#include "ipc_layout.h"
#include "spawn.h"
#include "store_loader.h"
#include "store_view.h"
#include "sysv_ipc.h"
#include "system_log.h"

#include <poll.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr size_t kUploadBufferSize = size_t(ipc::kPreAlarmStoreSize);
constexpr int kWaitSliceMs = 1000;
constexpr int kWriteStallMs = 10000;
constexpr auto kRestartDelay = std::chrono::seconds(5);
constexpr auto kUploadTimeLimit = std::chrono::seconds(600); // 9 MiB at 128 kbit/s

std::atomic<bool> upgradeRunning{false}; // one upgrade at a time
std::atomic<int> handshakeLimitSeconds{60};

struct Upload {
    webs_t wp;
    int sock;
    size_t length;
    std::string early; // body bytes the kit read with the head
};

// Writes on the upload connection (non-blocking while the kit owns it).
bool sendText(int sock, const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(sock, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        pollfd p{sock, POLLOUT, 0};
        if (poll(&p, 1, kWriteStallMs) <= 0)
            return false;
    }
    return true;
}

// The plain-text reply the upgrade streams; its head goes out before the first text.
class UpgradeReply {
public:
    explicit UpgradeReply(int sock) : sock_(sock) {}
    void say(const std::string& text)
    {
        if (!headSent_) {
            headSent_ = true;
            sendText(sock_, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
        }
        sendText(sock_, text);
    }

private:
    int sock_;
    bool headSent_ = false;
};

void finishRequest(void* request) { websDone(static_cast<webs_t>(request), 200); }

// The segment's owner stopped using it; it is only ever detached here, so the
// pre-alarm store finds it again after the restart.
char* attachUploadBuffer(UpgradeReply& reply)
{
    auto buffer = AttachShm<char>(ipc::kPreAlarmStoreKey, int(kUploadBufferSize));
    if (buffer.failure == ShmFailure::kMissing)
        reply.say("Share Memory Get Error....\n");
    else if (!buffer)
        reply.say("Share Memory Open Error....\n");
    return buffer.address;
}

bool waitForUploadBuffer()
{
    const char* released = store_view::liveValue("additional", "startupload2", "0");
    for (int waited = 0; released[0] != '1'; ++waited) {
        if (waited >= handshakeLimitSeconds)
            return false;
        std::printf("Waiting for startupload2 %s\n", released);
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitSliceMs));
    }
    return true;
}

// How long the whole upload may take; NUVRA_FIRMWARE_UPLOAD_SECONDS sets it
// (tests shorten it).
std::chrono::seconds uploadTimeLimit()
{
    const char* configured = std::getenv("NUVRA_FIRMWARE_UPLOAD_SECONDS");
    long seconds = configured != nullptr ? std::strtol(configured, nullptr, 10) : 0;
    return seconds > 0 ? std::chrono::seconds(seconds) : kUploadTimeLimit;
}

// The body into the buffer, never more than its length. False, the reason
// said, when the peer closes early, fails, stays silent too long or does not
// finish in time.
bool receiveBody(Upload& upload, char* buffer, UpgradeReply& reply)
{
    size_t have = std::min(upload.early.size(), upload.length);
    std::memcpy(buffer, upload.early.data(), have);
    UploadOutcome outcome = receiveFromConnection(
        upload.sock, upload.length - have,
        [buffer, &have](const char* piece, size_t size) {
            std::memcpy(buffer + have, piece, size);
            have += size;
            return true;
        },
        std::chrono::steady_clock::now() + uploadTimeLimit());
    switch (outcome) {
    case UploadOutcome::Complete:
        return true;
    case UploadOutcome::SelectError:
        std::printf("UploadFileThread Select Error----\n");
        break;
    case UploadOutcome::Silent:
    case UploadOutcome::TooSlow:
        std::printf("UploadFileThread Timeout----\n");
        break;
    default:
        std::printf("UploadFileThread Disconnect----\n");
        break;
    }
    reply.say(outcome == UploadOutcome::TooSlow ? "Firmware File Upload Fail: the upload took too long....\r\n"
                                                : "Firmware File Upload Fail: the upload ended early....\r\n");
    return false;
}

void reportVersion(UpgradeReply& reply, int sock)
{
    firmware::VersionRecord r = firmware::readVersionRecord();
    uint32_t v = firmware::reportedVersion(r);
    char text[96];
    std::snprintf(text, sizeof text, "System Firmware Version Is  %u.%u.%u \r\n", v >> 24, (v >> 16) & 0xff,
                  v & 0xffff);
    reply.say(text);
    auto triple = [](uint32_t w) {
        char t[24];
        std::snprintf(t, sizeof t, "%u.%u.%u", w >> 24, (w >> 16) & 0xff, w & 0xffff);
        return std::string(t);
    };
    std::printf("./updcon %s %s %s %s %d\n", triple(r.kernel).c_str(), triple(r.rootFs[0]).c_str(),
                triple(r.userDisk[0]).c_str(), triple(v).c_str(), sock);
}

// After the hand-shake: receive, check, write. True when the package was written.
bool upgrade(Upload& upload, UpgradeReply& reply)
{
    if (!waitForUploadBuffer()) {
        reply.say("The streaming services did not stop. Firmware not received.\r\n");
        return false;
    }
    char* buffer = attachUploadBuffer(reply);
    if (buffer == nullptr)
        return false;
    bool written = false;
    if (receiveBody(upload, buffer, reply)) {
        reply.say("Firmware File Upload Success....\r\n");
        reportVersion(reply, upload.sock);
        if (char* serviceStop = store_view::liveValue("additional", "servicestop"))
            serviceStop[0] = '1';
        written = firmware::extract(reinterpret_cast<const uint8_t*>(buffer), upload.length,
                                    [&reply](const std::string& text) { reply.say(text); });
    }
    RemoveShm(buffer);
    return written;
}

void UploadFrimwareFileThread(Upload upload)
{
    UpgradeReply reply(upload.sock);
    if (store::lockConfigSetting() != 0) {
        sendText(upload.sock,
                 "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/plain\r\n\r\n"
                 "System is busy....\r\n");
        websPostToServer(finishRequest, upload.wp);
        upgradeRunning = false;
        return;
    }
    store::setConfigValue("additional", "firmwareupgrade", "1", 0);
    store::startProcess();

    // From here the streaming side is stopping; whatever happens, the restart
    // brings the device back.
    bool written = upgrade(upload, reply);
    if (written) {
        reply.say("Firmware Update Success.....Reboot.... \r\n");
        log_main("SYS: Firmware Upgrade Success....");
    } else {
        reply.say("Firmware Update Error.....ReBoot.... \r\n");
        log_main("SYS: Firmware Upgrade Fail....");
    }
    websPostToServer(finishRequest, upload.wp);
    std::this_thread::sleep_for(kRestartDelay);
    spawnProgram({kWatchdogTool});
    upgradeRunning = false;
}

void refuse(webs_t wp, int code, const char* reason, const char* text)
{
    websWrite(wp, "HTTP/1.0 %d %s\r\nServer: %s\r\nContent-Type: text/plain\r\n\r\n%s", code, reason, webHostName(),
              text);
    websDone(wp, code);
}

} // namespace

void webSetUpgradeWaitLimit(int handshakeSeconds) { handshakeLimitSeconds = handshakeSeconds; }

void UploadFrimwareFile(webs_t wp, char*, char*)
{
    if (refuseUnlessFirstUser(wp))
        return;
    if (upgradeRunning.exchange(true)) {
        log_main("ERR: Firmware Upgrading.....");
        refuse(wp, 503, "Service Unavailable", "Firmware Upgrading.....\r\n");
        return;
    }
    if (!(websGetFlags(wp) & WEBS_MULTIPART)) {
        refuse(wp, 415, "Unsupported Media Type", "The firmware file is sent as multipart/form-data....\r\n");
        upgradeRunning = false;
        return;
    }
    long length = websGetContentLength(wp);
    if (!(websGetFlags(wp) & WEBS_CLEN) || length <= 0) {
        refuse(wp, 411, "Length Required", "Firmware File Length Missing....\r\n");
        upgradeRunning = false;
        return;
    }
    if (size_t(length) > kUploadBufferSize) {
        log_main("ERR: Firmware File Size Over.....");
        refuse(wp, 413, "Request Entity Too Large", "Firmware File Over Size....\r\n");
        upgradeRunning = false;
        return;
    }
    websCancelTimeout(wp);
    std::string early = takeBufferedBody(wp, size_t(length));
    Upload upload{wp, websGetSocket(wp), size_t(length), std::move(early)};
    std::thread(UploadFrimwareFileThread, std::move(upload)).detach();
}
