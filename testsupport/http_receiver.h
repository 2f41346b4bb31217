#pragma once
// An HTTP receiver for tests of event requests: listens on 127.0.0.1 (port of
// the system's choice), serves each connection on a thread of its own, records
// every request head and answers with the configured status line, stays
// silent, or holds the answer until released. Every wait is bounded.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HttpReceiver {
public:
    enum class Answer { kStatus, kSilent, kHold };

    explicit HttpReceiver(const char* address = "127.0.0.1");
    ~HttpReceiver();
    HttpReceiver(const HttpReceiver&) = delete;
    HttpReceiver& operator=(const HttpReceiver&) = delete;

    uint16_t port() const { return port_; }
    std::string url(const std::string& path = "") const;

    // kStatus answers with statusLine (e.g. "HTTP/1.1 200 OK"); kSilent never
    // answers and keeps the connection open; kHold answers once release() is called.
    void answer(Answer mode, const std::string& statusLine = "HTTP/1.1 200 OK");
    void release();

    // The request heads received so far (through the empty line).
    std::vector<std::string> requests() const;
    // Waits at most timeoutMs for at least count request heads.
    bool waitForRequests(size_t count, int timeoutMs) const;
    // Connections open right now (accepted and not yet answered or closed).
    int openConnections() const;

private:
    void acceptLoop();
    void serve(int fd);

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::string address_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Answer mode_ = Answer::kStatus;
    std::string statusLine_ = "HTTP/1.1 200 OK";
    bool released_ = false;
    bool stopping_ = false;
    int open_ = 0;
    std::vector<std::string> requests_;
    std::vector<std::thread> sessions_;
    std::thread acceptor_;
};
