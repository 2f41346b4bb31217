#pragma once
// Talk: the microphone's 16-bit samples, compressed to mu-law, streamed to
// the device's audio-post form in one endless HTTP POST. Samples are taken
// only while talk is on; Stop ends the sending thread through its stop
// signal and waits for it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CTcpSocket;

namespace media {

class TalkSender {
public:
    static constexpr size_t kMaxQueued = 10; // capture buffers waiting to be sent
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr char kPath[] = "/kivo-cgi/audiopost.cgi";

    // address: dotted IPv4 or a host name; user and password empty for no login.
    TalkSender(const std::string& address, uint16_t port, const std::string& user, const std::string& password);
    ~TalkSender();
    TalkSender(const TalkSender&) = delete;
    TalkSender& operator=(const TalkSender&) = delete;

    // Connects and sends the request head; false when the device cannot be reached.
    bool Start();
    // From the capture side: one buffer of samples; dropped unless talking,
    // and the oldest dropped when too many wait.
    void Queue(const int16_t* samples, size_t count);
    void Stop();
    bool Talking() const { return talking_; }
    size_t BytesSent() const { return sent_; }

    // The request head (no Content-Length: the body is the sound itself).
    static std::string RequestHead(const std::string& address, const std::string& authorizationLine);

private:
    void Run();

    std::string address_;
    uint16_t port_;
    std::string authorization_;
    std::unique_ptr<CTcpSocket> socket_;
    std::mutex lock_;
    std::condition_variable queued_;
    std::deque<std::vector<uint8_t>> pending_;
    bool stop_ = false;
    std::atomic<bool> talking_{false};
    std::atomic<size_t> sent_{0};
    std::thread thread_;
};

} // namespace media
