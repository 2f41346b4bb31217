/*
 * Streams captured sound to the device over one connection. Start connects and sends the request
 * head on the caller's thread, and only then launches Run. Queue compresses each buffer and
 * appends it to a short list, which Run empties into the socket. lock_ guards that list and stop_,
 * while talking_ is atomic so that Queue can turn samples away without locking.
 */
#include "talk_sender.h"

#include "base64_text.h"
#include "g711.h"
#include "http_media_pull.h"

namespace media {

TalkSender::TalkSender(const std::string& address, uint16_t port, const std::string& user, const std::string& password)
    : address_(address),
      port_(port)
{
    if (!user.empty()) {
        char* encoded = Base64Encode((user + ":" + password).c_str());
        authorization_ = std::string("Authorization: Basic ") + encoded + "\r\n";
        delete[] encoded;
    }
}

TalkSender::~TalkSender() { Stop(); }

std::string TalkSender::RequestHead(const std::string& address, const std::string& authorizationLine)
{
    return std::string("POST ") + kPath + " HTTP/1.1\r\nHOST: " + address +
        "\r\nConnection:Keep-Alive\r\nContent-type: audio/pcmu\r\n" + authorizationLine + "\r\n";
}

bool TalkSender::Start()
{
    // When the device goes away Run clears talking_ but the thread stays joinable, so Stop must be
    // called before talk can start again.
    if (talking_ || thread_.joinable())
        return false;
    // A host name is reached at the first address the resolver gives; the
    // request names the device by that address.
    in_addr resolved{};
    resolved.s_addr = ResolveIPv4(address_.c_str());
    char dotted[INET_ADDRSTRLEN] = "";
    if (resolved.s_addr == 0 || !inet_ntop(AF_INET, &resolved, dotted, sizeof dotted))
        return false;
    socket_ = std::make_unique<CTcpSocket>(port_);
    const std::string head = RequestHead(dotted, authorization_);
    // The two calls report success differently: Connect with 1, Send with 0.
    if (socket_->Connect(dotted, kConnectTimeoutMs) != 1 || socket_->Send(head.data(), head.size()) != 0) {
        socket_.reset();
        return false;
    }
    stop_ = false;
    talking_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TalkSender::Queue(const int16_t* samples, size_t count)
{
    if (!talking_ || count == 0)
        return;
    std::vector<uint8_t> codes(count);
    CompressToMuLaw(samples, count, codes.data());
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (pending_.size() >= kMaxQueued)
            pending_.pop_front();
        pending_.push_back(std::move(codes));
    }
    queued_.notify_one();
}

void TalkSender::Run()
{
    for (;;) {
        std::vector<uint8_t> codes;
        {
            std::unique_lock<std::mutex> hold(lock_);
            queued_.wait(hold, [&] { return stop_ || !pending_.empty(); });
            if (stop_)
                break;
            codes = std::move(pending_.front());
            pending_.pop_front();
        }
        // Sent without holding lock_, so a slow connection does not hold up Queue.
        if (socket_->Send(codes.data(), codes.size()) != 0)
            break; // the device went away: talk ends
        sent_ += codes.size();
    }
    talking_ = false;
}

void TalkSender::Stop()
{
    {
        // Setting stop_ under the lock keeps Run from missing the wake-up between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
        pending_.clear();
    }
    queued_.notify_all();
    talking_ = false;
    if (thread_.joinable())
        thread_.join();
    // Run uses the socket, so it goes only after the join.
    socket_.reset();
}

} // namespace media
