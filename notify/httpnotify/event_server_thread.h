#pragma once
// One of httpnotify's workers: takes a copy of a request slot and sends it to
// each selected event server in turn, logging one outcome per server.
#include "event_server_buffer.h"
#include "thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

constexpr int kEventServers = 4;

class EventServerThread : public Thread {
public:
    EventServerThread();
    ~EventServerThread() override;

    // Binds the live httpevent values of the four servers and starts the thread;
    // -1 when a key is missing, else Start's result.
    int Initial();
    // Server n (0 to 3) reads its settings from these texts (live store values,
    // or a test's own); they must outlive the thread.
    void bindServer(int n, const char* address, const char* user, const char* password);

    // Copies the slot, marks the worker busy and wakes it.
    void StartProcess(const tag_EventServer_Buffer& slot);
    bool busy() const { return busy_.load(std::memory_order_acquire) != 0; }

    // One request to server n (0 to 3) of the current request.
    void SendEvent(int n);

protected:
    int Execute(void* arg) override;
    void Wake() override { giveStartSignal(); }

private:
    int ConnectToServer(const char* host, const char* port);
    int SendDataMsg(const std::string& bytes);
    void giveStartSignal();
    void takeStartSignal();

    // Binary start signal: given by the dispatcher (or Stop), taken by the worker.
    std::mutex signalMutex_;
    std::condition_variable signalChanged_;
    bool signalled_ = false;
    tag_EventServer_Buffer request_{};
    std::atomic<uint16_t> busy_{0};
    const char* address_[kEventServers] = {};
    const char* user_[kEventServers] = {};
    const char* password_[kEventServers] = {};
    int sock_ = -1;
};

// One dispatcher pass: every queued slot whose semaphore is free goes to the
// first idle worker and is freed; with every worker busy it stays queued.
void dispatchPass(tag_EventServer_Buffer* slots, int semId, EventServerThread* workers, int workerCount);
