#pragma once
// The MJPEG and audio pulls over HTTP: worker threads that read the device's
// multipart JPEG stream and its audio stream and queue their parts in the
// stream manager.
#include "os_seam.h"
#include "stream_host.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CStreamManager;

class CWorkerThread {
public:
    virtual ~CWorkerThread();
    // Prepares the thread; it runs from Resume.
    bool Start();
    bool Resume();
    // Signals the stop event and waits until Run has ended.
    int Stop();
    int Close();
    bool IsRunning() const { return running_; }

protected:
    virtual void Run() = 0;
    CEvent stop_;
    CEvent done_;

private:
    std::thread thread_;
    std::atomic<bool> running_{false};
    bool prepared_ = false;
};

// A TCP connection with one time-out for connecting, sending and receiving.
class CTcpSocket {
public:
    static constexpr int kReceiveBufferSize = 512000;
    static constexpr long kReceiveFailed = -111;

    explicit CTcpSocket(uint16_t port) : port_(port) { NetStartup(); }
    ~CTcpSocket() { CloseSocket(socket_); }
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    // Dotted IPv4 address only; 1 when connected within the time-out.
    int Connect(const char* address, int timeoutMs);
    // 0 when every byte went out; -1 on failure.
    int Send(const void* data, size_t length);
    // Bytes received, 0 on a time-out, kReceiveFailed on failure or close.
    long Receive(void* buffer, size_t size);

private:
    uint16_t port_;
    sock_t socket_ = kNoSocket;
    int timeoutMs_ = 0;
};

class CHttpMediaPull : public CWorkerThread {
public:
    enum Kind { kVideo = 0, kAudio = 1 };
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr size_t kHeaderBufferSize = 4096;
    static constexpr size_t kVideoBufferSize = 512000;
    static constexpr size_t kAudioBufferSize = 8196;
    static constexpr int kMaxEmptyReads = 10;
    static constexpr int kMaxErrors = 3;
    static constexpr size_t kMaxCookie = 50;

    CHttpMediaPull(const std::string& deviceAddress, IStreamHost& host, Kind kind, CStreamManager& manager);
    ~CHttpMediaPull() override;

    void CreateRenderer();
    void DestroyRenderer();
    void SetCredentials(const std::string& userName, const std::string& password);
    // The audio pull joins the video pull's connection pair with its cookie.
    void SetCookieLine(const std::string& videoCookieLine);
    // "x-sessioncookie: <cookie>\r\n" once the device sent one.
    std::string CookieLine();
    bool Active() const { return active_; }

protected:
    void Run() override;

private:
    enum class Block { Ok, Silent, Failed };
    bool Connect(bool withCredentials, unsigned& status);
    Block ReadBlock(bool firstOfConnection);
    // The part's body into the frame buffer; false when it did not fit or failed.
    bool ReadBody(size_t size);
    // Counts a read's outcome; false once the pull must end.
    bool Count(long result);

    std::atomic<bool> active_{true};
    std::string address_;
    IStreamHost& host_;
    Kind kind_;
    CStreamManager& manager_;
    std::unique_ptr<IMediaRenderer> renderer_;
    std::string authorization_;
    std::mutex cookieLock_;
    std::string cookieLine_;     // received from the device
    std::string sendCookieLine_; // sent with the audio request
    std::unique_ptr<CTcpSocket> socket_;
    std::string header_;
    std::vector<uint8_t> frame_;
    int emptyReads_ = 0;
    int errors_ = 0;
};
