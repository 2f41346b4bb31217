/*
 * Waits for registered sockets to become readable and runs at most one handler a pass, resuming
 * the search behind the entry that ran last so that a busy socket cannot starve the others. A
 * handler runs only while its socket is in both handlers_ and readSet_. The environment object
 * keeps a reference to the loop, which must outlive it, and a message text of bounded length.
 */
#include "task_loop.h"

#include <algorithm>
#include <cstdio>

void CTaskLoop::RegisterReadHandler(sock_t s, BackgroundHandlerProc handler, void* clientData)
{
    if (s < 0)
        return;
    // A socket beyond the limit still gets a handler entry below, but that handler cannot run
    // until the socket is registered again when there is room.
    if (!Watched(s) && readSet_.size() < kMaxSockets)
        readSet_.push_back(s);
    for (HandlerEntry& e : handlers_) {
        if (e.socket == s) {
            e.handler = handler;
            e.clientData = clientData;
            return;
        }
    }
    handlers_.push_front({s, handler, clientData});
}

void CTaskLoop::UnregisterReadHandler(sock_t s)
{
    if (s < 0)
        return;
    readSet_.erase(std::remove(readSet_.begin(), readSet_.end(), s), readSet_.end());
    handlers_.remove_if([s](const HandlerEntry& e) { return e.socket == s; });
}

bool CTaskLoop::Watched(sock_t s) const { return std::find(readSet_.begin(), readSet_.end(), s) != readSet_.end(); }

bool CTaskLoop::Run()
{
    while (!stop_.IsSet())
        if (!RunOnePass())
            return false;
    return true;
}

bool CTaskLoop::RunOnePass()
{
    std::vector<sock_t> ready;
    // The timeout makes Run look at the stop event again even when no socket has data.
    if (WaitAnyReadable(readSet_, kSelectTimeoutMs, ready) < 0)
        return false;
    auto runnable = [&](const HandlerEntry& e) {
        return e.handler != nullptr && Watched(e.socket) &&
            std::find(ready.begin(), ready.end(), e.socket) != ready.end();
    };
    auto start = handlers_.begin();
    if (lastHandled_ != kNoSocket) {
        start = std::find_if(handlers_.begin(), handlers_.end(),
                             [this](const HandlerEntry& e) { return e.socket == lastHandled_; });
        if (start == handlers_.end()) {
            lastHandled_ = kNoSocket;
            start = handlers_.begin();
        } else {
            // With entries B, A both readable and B run last, the search starts at A; after A it
            // starts at the end and wraps round to B.
            ++start;
        }
    }
    auto chosen = std::find_if(start, handlers_.end(), runnable);
    if (chosen == handlers_.end())
        chosen = std::find_if(handlers_.begin(), handlers_.end(), runnable);
    if (chosen == handlers_.end()) {
        lastHandled_ = kNoSocket;
        return true;
    }
    // Noted before the call because the handler may unregister its own socket, which frees the
    // entry chosen points to.
    lastHandled_ = chosen->socket;
    chosen->handler(chosen->clientData, kSocketReadable);
    return true;
}

CUsageEnvironment::CUsageEnvironment(CTaskLoop& loop) : loop_(loop), networkReady_(NetStartup())
{
    if (!networkReady_) {
        SetResultMsg("Failed to initialize 'winsock': ");
        ReportBackgroundError();
    }
}

void CUsageEnvironment::SetResultMsg(const char* a, const char* b, const char* c)
{
    result_.clear();
    AppendToResultMsg(a);
    AppendToResultMsg(b);
    AppendToResultMsg(c);
}

void CUsageEnvironment::AppendToResultMsg(const char* text)
{
    // The length never exceeds kResultMax, so the subtraction cannot wrap; text that does not fit
    // is cut off.
    result_.append(text, std::min(std::char_traits<char>::length(text), kResultMax - result_.size()));
}

void CUsageEnvironment::ReportBackgroundError() { std::fprintf(stderr, "%s\n", result_.c_str()); }
