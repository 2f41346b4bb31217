/*
 * Accepts local HTTP connections, records each request head and answers, holds or ignores it as
 * the test last chose. One thread accepts and starts a thread for each connection; they share the
 * mode, the requests and the counters under one mutex, and the condition variable wakes both
 * waiting tests and held sessions.
 */
#include "http_receiver.h"

#include "raw_server.h"

#include <chrono>
#include <poll.h>
#include <unistd.h>

HttpReceiver::HttpReceiver(const char* address) : address_(address)
{
    listenFd_ = listenLocal(address, &port_);
    if (listenFd_ >= 0)
        acceptor_ = std::thread([this] { acceptLoop(); });
}

// The notification frees sessions waiting to answer. The acceptor is joined first, because it adds
// to sessions_, which must not grow while it is walked.
HttpReceiver::~HttpReceiver()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (acceptor_.joinable())
        acceptor_.join();
    for (std::thread& t : sessions_)
        t.join();
    if (listenFd_ >= 0)
        close(listenFd_);
}

std::string HttpReceiver::url(const std::string& path) const
{
    return "http://" + address_ + ":" + std::to_string(port_) + path;
}

void HttpReceiver::answer(Answer mode, const std::string& statusLine)
{
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    statusLine_ = statusLine;
    // Clears an earlier release(), so a new kHold really holds.
    released_ = false;
}

void HttpReceiver::release()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

std::vector<std::string> HttpReceiver::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool HttpReceiver::waitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

int HttpReceiver::openConnections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

void HttpReceiver::acceptLoop()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
        }
        // The 100 ms limit lets the loop notice stopping_ even when nobody connects.
        int fd = acceptWithin(listenFd_, 100);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before the thread exists, so the session's decrement cannot come first.
        ++open_;
        sessions_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpReceiver::serve(int fd)
{
    RawConnection connection(fd);
    std::string head = connection.readUntil("\r\n\r\n", 10000);
    std::unique_lock<std::mutex> lock(mutex_);
    requests_.push_back(head);
    changed_.notify_all();
    // The mode is fixed when the request arrives, but the status line is read after the wait, so
    // answer() can still change it for a held request.
    const Answer mode = mode_;
    // A silent or held answer waits at most 30 s, or until the receiver stops.
    if (mode != Answer::kStatus)
        changed_.wait_for(lock, std::chrono::seconds(30),
                          [&] { return stopping_ || (mode == Answer::kHold && released_); });
    const bool answer = mode == Answer::kStatus || (mode == Answer::kHold && released_);
    const std::string status = statusLine_;
    // Sending and closing happen unlocked, so a slow client does not block the others.
    lock.unlock();
    if (answer)
        connection.send(status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    connection.close();
    lock.lock();
    --open_;
    changed_.notify_all();
}
