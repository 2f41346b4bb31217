// lensd: the PTZ server's stand-in. Reads the PTZ command messages of queue 1400
// and runs each as a job of the PTZ command component: a table command through
// the selected driver slot's plug-in, a custom command from `custcam`, a text
// as its bytes; the line settings come from section `serial`.
#include "ptz_job.h"
#include "ptz_protocol.h"

#include "device_root.h"
#include "ipc_layout.h"
#include "store_loader.h"
#include "store_view.h"

#include <sys/msg.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kStoreLibrary[] = "/userdisk/cfgcore.so";
constexpr int kCustomCommands = 10;
constexpr int kSlots = 10;

std::string setting(const char* section, const char* key)
{
    char value[128];
    return store_view::copyValue(section, key, value, sizeof value, "");
}

std::unique_ptr<tag_PtzJob> lineSettings()
{
    auto job = std::make_unique<tag_PtzJob>();
    job->baudRate = int(store_view::numberValue("serial", "baudrate", 2400));
    job->dataBits = int(store_view::numberValue("serial", "databit", 8));
    const long parity = store_view::numberValue("serial", "paritybit", 0);
    job->parity = parity == 1 ? 'O' : parity == 2 ? 'E' : 'N';
    job->stopBits = int(store_view::numberValue("serial", "stopbit", 1));
    job->interface = int(store_view::numberValue("serial", "uartmode", kRs232));
    return job;
}

std::string hexOf(const uint8_t* bytes, size_t count)
{
    std::string text;
    char pair[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02X ", bytes[i]);
        text += pair;
    }
    return text;
}

// A text goes out as it is, in pieces the serial tool takes at once.
std::vector<std::unique_ptr<tag_PtzJob>> textJobs(const ptz::tag_PtzCmdMessage& message)
{
    std::vector<std::unique_ptr<tag_PtzJob>> jobs;
    size_t length = strnlen(reinterpret_cast<const char*>(message.body), ptz::kTextAreaSize);
    for (size_t at = 0; at < length; at += size_t(ptz::kMaxCommandBytes)) {
        auto job = lineSettings();
        job->moduleSelect = kCustomModule;
        job->customCommand = hexOf(message.body + at, std::min(length - at, size_t(ptz::kMaxCommandBytes)));
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// The job for one command message, or null when it asks for nothing this
// device can send.
std::unique_ptr<tag_PtzJob> commandJob(const ptz::tag_PtzCmdMessage& message)
{
    auto job = lineSettings();
    if (message.type != ptz::kCommandMessage)
        return nullptr;
    ptz::tag_PtzCmdRecord record;
    std::memcpy(&record, message.body, sizeof record);
    if (record.kind == ptz::kCustomCommand) {
        const int number = record.command;
        if (number < 1 || number > kCustomCommands) {
            std::printf("lensd: no custom command %d\n", number);
            return nullptr;
        }
        char key[16];
        std::snprintf(key, sizeof key, "customcmd%02d", number);
        job->moduleSelect = kCustomModule;
        job->customCommand = setting("custcam", key);
        return job;
    }
    const long slot = store_view::numberValue("serial", "ptzdriver", 1);
    if (slot < 2 || slot > kSlots) {
        std::printf("lensd: slot %ld sends no commands\n", slot);
        return nullptr;
    }
    char key[16];
    std::snprintf(key, sizeof key, "drvfile%02ld", slot);
    const std::string path = setting("camctrl", key);
    if (path.empty() || path[0] != '/') {
        std::printf("lensd: slot %ld has no plug-in\n", slot);
        return nullptr;
    }
    job->moduleSelect = kPluginCommand;
    job->pluginPath = devicePath(path);
    job->camera = record.camera;
    job->commandId = record.command;
    job->panSpeed = record.panSpeed;
    job->tiltSpeed = record.tiltSpeed;
    job->zoomSpeed = record.zoomSpeed;
    job->parameter = record.preset;
    return job;
}

} // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    void* library = openDLL(kStoreLibrary);
    if (library == nullptr)
        return 1;
    const int queue = msgget(ipc::kPtzQueueKey, IPC_CREAT | 0600);
    if (queue < 0) {
        std::printf("lensd: queue %d: %s\n", ipc::kPtzQueueKey, std::strerror(errno));
        return 1;
    }
    std::printf("lensd: reading queue %d\n", ipc::kPtzQueueKey);
    for (;;) {
        ptz::tag_PtzCmdMessage message{};
        if (msgrcv(queue, &message, ptz::kMessageBodySize, 0, 0) < 0) {
            if (errno == EINTR)
                continue;
            std::printf("lensd: queue read failed: %s\n", std::strerror(errno));
            break;
        }
        if (message.type == ptz::kTextMessage) {
            for (auto& job : textJobs(message))
                ptz_server_thr(job.release());
        } else if (std::unique_ptr<tag_PtzJob> job = commandJob(message)) {
            ptz_server_thr(job.release());
        }
    }
    closeDLL(library);
    return 1;
}
