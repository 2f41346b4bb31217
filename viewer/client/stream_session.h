#pragma once
// One RTSP connection attempt of the viewer: a set-up thread that opens the
// session (DESCRIBE, SETUP, PLAY), starts the renderers and then runs the
// socket event loop; a watch thread that keeps the session alive and notices
// a lost connection; and an ordered shut-down that may be called from any
// thread, any number of times.
#include "media_session.h"
#include "rtsp_client.h"
#include "stream_host.h"
#include "stream_manager.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CStreamSession {
public:
    static constexpr unsigned kSinkBufferSize = 800000;
    static constexpr int kReceiveBufferSize = 512000;
    static constexpr unsigned kReorderingThresholdUs = 1000000;
    static constexpr uint32_t kKeepAliveCheckMs = 5000;
    static constexpr int kMaxMisses = 12;
    static constexpr int kWatchPollMs = 10;
    static constexpr int kShutdownWaitSliceMs = 2000;

    CStreamSession(void* control, uint16_t codecKind, IStreamHost& host);
    ~CStreamSession();
    CStreamSession(const CStreamSession&) = delete;
    CStreamSession& operator=(const CStreamSession&) = delete;

    // Set by the control before Start: host[:port]/path, credentials, transport.
    std::string serverAddress;
    std::string userName, password;
    int streamOverTcp = 0;
    int videoOnly = 0, audioOnly = 0;

    CStreamManager& Manager() { return manager_; }
    // Starts the set-up thread (when none runs); false when one is running.
    bool Start();
    void Shutdown();
    // 1 after the keep-alive gave up; the control clears it once handled.
    int ConnectionLost() const { return connectionLost_; }
    void ClearConnectionLost() { connectionLost_ = 0; }

private:
    void SetupThread();
    bool SetUp();
    void WatchThread();
    void ShutdownLocked(bool fromSetupThread);
    bool WaitInSlices(CEvent& event);
    void ReportLost();

    std::mutex shutdownLock_;
    std::thread setupThread_;
    std::thread watchThread_;
    CEvent setupDone_, started_;
    CEvent watchDone_, watchStop_;
    bool everStarted_ = false;
    bool cleanedUp_ = true;

    IStreamHost& host_;
    CStreamManager manager_;
    std::string url_;
    std::unique_ptr<CTaskLoop> loop_;
    std::unique_ptr<CUsageEnvironment> env_;
    std::unique_ptr<CRtspClient> client_;
    std::unique_ptr<CMediaSession> session_;
    std::unique_ptr<IMediaRenderer> videoWindow_, audioPlayer_;
    std::atomic<int> connectionLost_{0};
    std::mutex sessionLock_; // the keep-alive's requests against other users of the client
};
