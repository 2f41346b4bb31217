#pragma once
// The socket event loop of one stream session and the environment object that
// carries it. One thread runs the loop and every handler; another thread ends
// it through the stop event.
#include "os_seam.h"

#include <list>
#include <string>
#include <vector>

constexpr int kSocketReadable = 2;

using BackgroundHandlerProc = void (*)(void* clientData, int mask);

class CTaskLoop {
public:
    static constexpr size_t kMaxSockets = 64;
    static constexpr int kSelectTimeoutMs = 500;

    void RegisterReadHandler(sock_t s, BackgroundHandlerProc handler, void* clientData);
    void UnregisterReadHandler(sock_t s);
    // Runs one handler a pass, rotating among readable sockets, until the
    // stop event is signalled; returns false when waiting itself failed.
    bool Run();
    CEvent& StopEvent() { return stop_; }

    // Registered and watched sockets (for tests).
    size_t HandlerCount() const { return handlers_.size(); }
    size_t WatchedCount() const { return readSet_.size(); }

private:
    struct HandlerEntry {
        sock_t socket;
        BackgroundHandlerProc handler;
        void* clientData;
    };
    // One pass: waits once and runs at most one handler.
    bool RunOnePass();
    bool Watched(sock_t s) const;

    std::list<HandlerEntry> handlers_; // most recently registered first
    std::vector<sock_t> readSet_;
    sock_t lastHandled_ = kNoSocket;
    CEvent stop_;
};

class CUsageEnvironment {
public:
    static constexpr size_t kResultMax = 999;

    explicit CUsageEnvironment(CTaskLoop& loop);
    CTaskLoop& TaskLoop() { return loop_; }
    bool NetworkReady() const { return networkReady_; }

    const char* GetResultMsg() const { return result_.c_str(); }
    void SetResultMsg(const char* a, const char* b = "", const char* c = "");
    void AppendToResultMsg(const char* text);
    void ReportBackgroundError();

private:
    CTaskLoop& loop_;
    std::string result_;
    bool networkReady_;
};
