#pragma once
// The writer core of one push connection: an endless multipart reply, one
// frame per part. The writer thread is created once and waits, idle, until a
// connection is assigned and started; it streams until the viewer stalls, a
// send fails or it is told to stop, then closes the connection and idles again.

#include "binary_signal.h"
#include "push_limits.h"
#include "thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class HTTPClientThread : public Thread {
public:
    static constexpr size_t kSendChunk = 1400;
    static constexpr char kBoundary[] = "=Y*_^Y---~~~>_<~~~Nuvra_NextPart__000.QLMT503168_1";

    HTTPClientThread(const char* contentType, const char* errorText, const PushTimeouts& timeouts);
    ~HTTPClientThread() override;

    // Gives the connection to the idle writer: the next frame starts a new stream.
    void AssignSocket(int sock);
    // The response head with the pair's session string, within the head limit.
    // False when it could not be sent whole.
    bool SendHeader(const char* sessionCookie);
    // Lets the writer run (gives its start lock).
    void StartProcess() { start_.give(); }
    // Ends the connection: the writer closes it and idles before its next part.
    void StopStreaming();
    bool IsActive() const { return active_.load(); }

    // Sends data in chunks of at most kSendChunk bytes, waiting for room in
    // slices. 1 when all was sent; -1 after a send error, a stall of
    // stallSlices slices, or a stop.
    int SendData(const uint8_t* data, size_t length);

protected:
    enum class Fetch { Frame, Skip, Stopped };
    // The next part's body. first: the first frame of this connection. Skip:
    // nothing to send this time (the first-frame flag stays as it is).
    virtual Fetch nextFrame(bool first, const uint8_t** body, size_t* length) = 0;
    bool stopping() const { return stop_.load() || StopRequested(); }

    int Execute(void* arg) override;
    void Wake() override { start_.give(); }

    const PushTimeouts timeouts_;

private:
    int SendPartHeader(size_t length);
    // Closes the connection and waits for the next one.
    void goIdle();

    const char* const contentType_;
    const char* const errorText_;
    BinarySignal start_;
    std::mutex sockLock_; // the socket against StopStreaming's shutdown
    int sock_ = -1;
    std::atomic<bool> active_{false};
    std::atomic<bool> stop_{false};
    bool firstFrame_ = true;
};
