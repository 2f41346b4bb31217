#include "event_server_thread.h"

#include "event_request.h"

#include "client_socket.h"
#include "store_loader.h"
#include "system_log.h"
#include "sysv_ipc.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Connect within 5 s, send within 10 s, at most 10 s of silence inside the answer.
constexpr upload::ClientTimeouts kEventServerTimeouts{};

void logOutcome(const char* format, int server, const char* detail = "")
{
    char line[160];
    std::snprintf(line, sizeof line, format, server, detail);
    log_main(line);
}

std::string fieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

} // namespace

EventServerThread::EventServerThread() = default;

EventServerThread::~EventServerThread() = default;

void EventServerThread::giveStartSignal()
{
    {
        std::lock_guard<std::mutex> lock(signalMutex_);
        signalled_ = true;
    }
    signalChanged_.notify_one();
}

void EventServerThread::takeStartSignal()
{
    std::unique_lock<std::mutex> lock(signalMutex_);
    signalChanged_.wait(lock, [&] { return signalled_; });
    signalled_ = false;
}

void EventServerThread::bindServer(int n, const char* address, const char* user, const char* password)
{
    address_[n] = address;
    user_[n] = user;
    password_[n] = password;
}

int EventServerThread::Initial()
{
    for (int n = 0; n < kEventServers; ++n) {
        const char* values[3];
        const char* formats[3] = {"server%02d", "username%02d", "password%02d"};
        for (int k = 0; k < 3; ++k) {
            char key[32];
            std::snprintf(key, sizeof key, formats[k], n + 1);
            values[k] = store::getConfigValue("httpevent", key, 0, nullptr);
            if (values[k] == nullptr) {
                std::printf("[EventServerThread::Initial]  %s Get Error...\n", key);
                return -1;
            }
        }
        bindServer(n, values[0], values[1], values[2]);
    }
    return Start(nullptr);
}

void EventServerThread::StartProcess(const tag_EventServer_Buffer& slot)
{
    request_ = slot;
    busy_.store(1, std::memory_order_release);
    giveStartSignal();
}

int EventServerThread::Execute(void*)
{
    while (!StopRequested()) {
        takeStartSignal();
        if (StopRequested())
            break;
        const uint32_t mask = uint32_t(int32_t(request_.serverMask));
        for (int n = 0; n < kEventServers; ++n)
            if ((mask & (1u << n)) && address_[n] != nullptr && address_[n][0] != '\0')
                SendEvent(n);
        busy_.store(0, std::memory_order_release);
    }
    return 0;
}

int EventServerThread::ConnectToServer(const char* host, const char* port)
{
    return upload::connectToServer(host, port, kEventServerTimeouts);
}

int EventServerThread::SendDataMsg(const std::string& bytes)
{
    return upload::sendBounded(sock_, bytes.data(), int(bytes.size()), false, kEventServerTimeouts);
}

void EventServerThread::SendEvent(int n)
{
    const int server = n + 1;
    // Settings are live values: copy them once for this request.
    const std::string address = fieldText(address_[n], kMaxAddressLength + 1);
    const std::string user = user_[n] ? fieldText(user_[n], kMaxAddressLength + 1) : "";
    const std::string password = password_[n] ? fieldText(password_[n], kMaxAddressLength + 1) : "";
    EventServerAddress target;
    if (!parseEventServer(address, target) || !isHeaderValueSafe(user) || !isHeaderValueSafe(password)) {
        logOutcome("HTTPEVENT: Server %d Parse Error..", server);
        return;
    }
    const std::string first = fieldText(request_.firstQuery, sizeof request_.firstQuery);
    const std::string second = fieldText(request_.secondQuery, sizeof request_.secondQuery);
    if (!isRequestLineSafe(first) || !isRequestLineSafe(second)) {
        logOutcome("HTTPEVENT: Server %d Query Error..", server);
        return;
    }
    sock_ = ConnectToServer(target.host.c_str(), target.port.c_str());
    if (sock_ < 0) {
        logOutcome("HTTPEVENT: Server %d Connect Error..", server);
        return;
    }
    const EventRequestHead head = buildEventRequest(target, first, second, user, password);
    const struct {
        const std::string& bytes;
        const char* failure;
    } writes[] = {
        {head.requestLine, "HTTPEVENT: Server %d Sending Error..(1)"},
        {head.userAgent, "HTTPEVENT: Server %d Sending Error..(2)"},
        {head.authorization, "HTTPEVENT: Server %d Sending Error..(3)"},
        {head.hostAndConnection, "HTTPEVENT: Server %d Sending Error..(4)"},
        {head.end, "HTTPEVENT: Server %d Sending Error..(5)"},
    };
    for (const auto& w : writes) {
        if (w.bytes.empty())
            continue;
        if (SendDataMsg(w.bytes) < 0) {
            logOutcome(w.failure, server);
            upload::closeSocket(sock_);
            return;
        }
    }
    // Only a 2xx answer counts; silence for the read's bound or a close is a failure.
    char status[kStatusLineCapacity + 1];
    if (upload::readLine(sock_, status, kStatusLineCapacity, kEventServerTimeouts) < 0) {
        logOutcome("HTTPEVENT: Server %d No Answer..", server);
    } else if (!isSuccessStatus(status)) {
        std::string line = status;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        logOutcome("HTTPEVENT: Server %d Answer Error..(%.60s)", server, line.c_str());
    } else {
        logOutcome("HTTPEVENT: Server %d Send Success..", server);
    }
    upload::closeSocket(sock_);
}

void dispatchPass(tag_EventServer_Buffer* slots, int semId, EventServerThread* workers, int workerCount)
{
    for (int k = 0; k < kEventServerSlots; ++k) {
        if (P_Sem_nw(semId, k) != 1)
            continue;
        if (slots[k].state != 0) {
            for (int w = 0; w < workerCount; ++w) {
                if (!workers[w].busy()) {
                    workers[w].StartProcess(slots[k]);
                    slots[k].state = 0;
                    break;
                }
            }
        }
        V_Sem(semId, k);
    }
}
