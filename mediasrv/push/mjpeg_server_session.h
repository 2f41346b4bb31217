#pragma once
// The HTTP push server: up to 10 viewers, each a pair of writers (MJPEG
// pictures and PCMU audio) sharing a session string, so that a viewer's audio
// connection joins its video connection by x-sessioncookie. It accepts
// connections only while the codec type is MJPEG, and takes part in the
// codec-type hand-shake on `additional`/`streamstatus` with ctlhub and the
// RTSP server.

#include "frame_ring.h"
#include "push_limits.h"
#include "push_writers.h"
#include "thread.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Where the pairs find the rings; each call attaches a view of its own.
struct PushRings {
    std::function<FrameRing*()> video = FrameRing::attachVideo;
    std::function<FrameRing*()> audio = FrameRing::attachAudio;
};

class MJPEGClientThreadPair {
public:
    enum Kind { kVideo = 0, kAudio = 1 };
    static constexpr size_t kSessionSize = 256;

    MJPEGClientThreadPair() = default;
    MJPEGClientThreadPair(const MJPEGClientThreadPair&) = delete;
    MJPEGClientThreadPair& operator=(const MJPEGClientThreadPair&) = delete;

    // Attaches the rings, creates both writers and starts them idle. -1 when a
    // ring cannot be attached.
    int Initial(const PushRings& rings, const PushTimeouts& timeouts);
    // Gives sock to the writer of kind and starts it; without a cookie the
    // pair makes a new session string. 1.
    int RegisterMedia(int kind, int sock, const char* cookie);
    // True while either writer streams; clears the pair's flag when neither does.
    bool IsActive();
    bool writerIdle(int kind) const { return !writers_[kind]->IsActive(); }
    const char* session() const { return session_; }
    void DisConnect();

private:
    void makeSessionString();

    std::unique_ptr<FrameRing> rings_[2]; // outlive the writers that read them
    std::unique_ptr<HTTPClientThread> writers_[2];
    char session_[kSessionSize] = {};
    std::atomic<bool> active_{false};
};

class MJPEGServerSession : public Thread {
public:
    static constexpr int kPairs = 10;
    static constexpr unsigned kSendBuffer = 1048576;
    static constexpr char kCodecMjpeg[] = "1,[1,1,(1,2)]";

    explicit MJPEGServerSession(PushRings rings = {}, PushTimeouts timeouts = {});
    ~MJPEGServerSession() override;

    // Sets up the pairs and starts the server thread. 1, or -1 when a pair fails.
    int Initial();
    // Takes a push connection of kind (0 video, 1 audio): > 0 taken, 0 not
    // (refusing, no free pair). The caller closes a connection not taken.
    int RegisterClient(int kind, int sock, const char* sessionCookie);
    void DisconnectAllConnection();
    bool accepting();

protected:
    int Execute(void* arg) override;
    void Wake() override;

private:
    const PushRings rings_;
    const PushTimeouts timeouts_;
    MJPEGClientThreadPair pairs_[kPairs];
    std::mutex registration_;
    bool accepting_ = false;
    std::mutex waitLock_;
    std::condition_variable woken_;
};
