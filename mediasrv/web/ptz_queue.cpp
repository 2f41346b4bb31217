// WebSendMsg: the PTZ forms' messages to the PTZ server on queue 1400.
#include "ptz_forms.h"

#include "ipc_layout.h"
#include "ptz_protocol.h"

#include <sys/msg.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<unsigned> sentMessages{0};
std::atomic<unsigned> failedMessages{0};

} // namespace

int WebSendMsg(int kind, const void* data)
{
    // IPC_CREAT lets a form send before the server has made the queue.
    int queue = msgget(ipc::kPtzQueueKey, IPC_CREAT | 0600);
    if (queue < 0) {
        std::printf("PTZ Message Queue Open Error!!\n");
        ++failedMessages;
        return -1;
    }
    // The body goes out at its full fixed size, so zeroing it pads a short text with NULs.
    ptz::tag_PtzCmdMessage message{};
    // The kind doubles as the System V message type, which must be above 0.
    message.type = kind;
    if (kind == ptz::kCommandMessage) {
        std::memcpy(message.body, data, sizeof(ptz::tag_PtzCmdRecord));
    } else {
        const char* text = static_cast<const char*>(data);
        std::memcpy(message.body, text, strnlen(text, ptz::kMaxTextLength));
    }
    // With IPC_NOWAIT a full queue fails at once instead of blocking the caller.
    if (msgsnd(queue, &message, ptz::kMessageBodySize, IPC_NOWAIT) != 0) {
        std::printf("Error while sending message\n");
        ++failedMessages;
        return -1;
    }
    ++sentMessages;
    return 0;
}
