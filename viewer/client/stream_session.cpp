/*
 * Opens an RTSP stream, keeps it going and takes it down again across several threads. Start
 * launches the set-up thread, where SetUp describes the stream, prepares its tracks, starts
 * playing and launches the watch thread; the set-up thread then serves the socket loop until the
 * stop event ends it. The events started_ and setupDone_ tell ShutdownLocked when it may touch
 * what SetUp built. everStarted_ and cleanedUp_, guarded by shutdownLock_, ensure that a run is
 * cleaned up before Start accepts another.
 */
#include "stream_session.h"

#include "frame_sink.h"
#include "rtp_source.h"

#include <cstdio>

CStreamSession::CStreamSession(void* control, uint16_t codecKind, IStreamHost& host)
    : host_(host),
      manager_(control, codecKind)
{
}

// Both threads use the members, and destroying a joinable std::thread ends the process, so they
// are joined here.
CStreamSession::~CStreamSession() { Shutdown(); }

bool CStreamSession::Start()
{
    std::lock_guard<std::mutex> hold(shutdownLock_);
    // A run that lost its connection still counts as running until it is cleaned up, so a restart
    // after a loss needs Shutdown first.
    if (everStarted_ && !cleanedUp_)
        return false;
    // A set-up thread that did its own clean-up is still joinable, and assigning over a joinable
    // std::thread would end the process.
    if (setupThread_.joinable())
        setupThread_.join();
    setupDone_.Reset();
    started_.Reset();
    watchDone_.Reset();
    watchStop_.Reset();
    // A loss reported for an earlier connection does not carry over.
    manager_.ResetSignals();
    connectionLost_ = 0;
    // env_ was built on the old loop, so it goes before the loop is replaced.
    env_.reset();
    loop_.reset(new CTaskLoop);
    everStarted_ = true;
    cleanedUp_ = false;
    setupThread_ = std::thread(&CStreamSession::SetupThread, this);
    return true;
}

void CStreamSession::SetupThread()
{
    // On failure both events are set before the clean-up, because ShutdownLocked waits for them
    // and this thread would otherwise wait for itself. The lock is only tried, since a Shutdown
    // that holds it joins this thread.
    if (!SetUp()) {
        setupDone_.Set();
        started_.Set();
        // When the control is shutting down at the same moment, it finishes the job.
        if (shutdownLock_.try_lock()) {
            ShutdownLocked(true);
            shutdownLock_.unlock();
        }
        return;
    }
    if (!loop_->Run())
        manager_.Signals().connectionLost = 1; // the loop cannot wait: the watch reports a loss
    setupDone_.Set();
}

bool CStreamSession::SetUp()
{
    env_.reset(new CUsageEnvironment(*loop_));
    if (!env_->NetworkReady())
        return false;
    url_ = "rtsp://" + serverAddress;
    manager_.SetTcpFlag(streamOverTcp);
    client_.reset(new CRtspClient(*env_, nullptr, manager_.httpPort));
    client_->SetTcpStreaming(streamOverTcp != 0);

    std::string sdp;
    if (!client_->DescribeWithPassword(url_, userName.c_str(), password.c_str(), sdp)) {
        manager_.Report(kReportStatus, kStatusDescribeFailed);
        return false;
    }
    session_ = CMediaSession::CreateNew(*env_, sdp.c_str());
    if (!session_ || session_->SubsessionCount() == 0)
        return false;

    // With audioOnly and videoOnly both set, audio and video tracks are all skipped; if there are
    // no others, set-up fails.
    auto skipped = [this](CMediaSubsession& sub) {
        return (sub.MediumName() == "video" && audioOnly) || (sub.MediumName() == "audio" && videoOnly);
    };
    bool initiated = false;
    for (size_t i = 0; i < session_->SubsessionCount(); ++i) {
        CMediaSubsession& sub = session_->Subsession(i);
        if (skipped(sub))
            continue;
        if (sub.Connection().port > 0) {
            LocalAddress(client_->InputSocket(), session_->Connection().localAddress);
            sub.CopyConnectionInfo(session_->Connection());
        }
        if (!sub.Initiate(*env_, manager_))
            continue;
        sub.RtpSource()->SetReorderingThreshold(kReorderingThresholdUs);
        SetReceiveBufferSize(sub.RtpSocket()->Socket(), kReceiveBufferSize);
        initiated = true;
    }
    if (!initiated)
        return false;

    bool setUp = false;
    for (size_t i = 0; i < session_->SubsessionCount(); ++i) {
        CMediaSubsession& sub = session_->Subsession(i);
        // The call stands left of ||: once the first track has made setUp true, the other order
        // would skip the SETUP of the second.
        if (!skipped(sub) && sub.RtpSource() != nullptr)
            setUp = client_->SetupSubsession(sub, false, streamOverTcp != 0) || setUp;
    }
    if (!setUp)
        return false;

    bool playing = false;
    for (size_t i = 0; i < session_->SubsessionCount(); ++i) {
        CMediaSubsession& sub = session_->Subsession(i);
        if (skipped(sub) || sub.RtpSource() == nullptr || sub.sessionId.empty())
            continue;
        sub.sink.reset(new CFrameSink(kSinkBufferSize, manager_));
        playing = sub.sink->StartPlaying(*sub.RtpSource()) || playing;
    }
    if (!playing || !client_->PlaySession(*session_, 0, -1, 1.0f))
        return false;
    manager_.Report(kReportStatus, kStatusPlaying);
    if (!videoWindow_)
        videoWindow_ = host_.CreateVideoWindow(manager_, false);
    if (!audioPlayer_)
        audioPlayer_ = host_.CreateAudioPlayer(manager_);

    started_.Set();
    host_.StreamStarted();
    watchThread_ = std::thread(&CStreamSession::WatchThread, this);
    return true;
}

// Leaves the clean-up to Shutdown, which joins the watch thread this runs on.
void CStreamSession::ReportLost()
{
    watchStop_.Set();
    watchDone_.Set();
    manager_.Report(kReportConnectionLost, 0);
}

void CStreamSession::WatchThread()
{
    uint32_t lastCheck = TickCountMs();
    bool alive = true;
    int misses = 0;
    while (!watchStop_.Wait(kWatchPollMs)) {
        if (manager_.Signals().connectionLost || client_->ConnectionClosed()) {
            connectionLost_ = 0;
            SleepMs(100);
            ReportLost();
            return;
        }
        if (TickCountMs() - lastCheck <= kKeepAliveCheckMs)
            continue;
        lastCheck = TickCountMs();
        std::lock_guard<std::mutex> hold(sessionLock_);
        bool replied = false;
        if (alive)
            replied = client_->SendOptions(url_, nullptr);
        // Over UDP the result of SendOptions decides and alive stays true. Over TCP the replySeen
        // flag decides, read and cleared once per check; a check that finds it unset also stops
        // further OPTIONS until it is seen again.
        if (!client_->TcpStreaming() && alive) {
            misses = replied ? 0 : misses + 1;
        } else {
            std::lock_guard<std::mutex> signal(manager_.Signals().lock);
            alive = manager_.Signals().replySeen != 0;
            manager_.Signals().replySeen = 0;
            misses = alive ? 0 : misses + 1;
        }
        // Twelve misses in a row are tolerated and the thirteenth gives up; with checks more than
        // 5 s apart, that takes over 65 s.
        if (misses > kMaxMisses || client_->ConnectionClosed()) {
            connectionLost_ = 1;
            ReportLost();
            return;
        }
    }
    watchDone_.Set();
}

bool CStreamSession::WaitInSlices(CEvent& event)
{
    while (!event.Wait(kShutdownWaitSliceMs))
        if (loop_)
            loop_->StopEvent().Set();
    return true;
}

void CStreamSession::Shutdown()
{
    std::lock_guard<std::mutex> hold(shutdownLock_);
    ShutdownLocked(false);
}

void CStreamSession::ShutdownLocked(bool fromSetupThread)
{
    if (!everStarted_)
        return;
    if (loop_)
        loop_->StopEvent().Set();
    WaitInSlices(started_);
    WaitInSlices(setupDone_);
    // Joined before cleanedUp_ is tested, so that a set-up thread that cleaned up by itself is
    // joined too.
    if (!fromSetupThread && setupThread_.joinable())
        setupThread_.join();
    if (cleanedUp_)
        return;
    cleanedUp_ = true;

    // Users go before what they use: the watch thread calls client_, the sinks read from the
    // session's sources, and the TEARDOWN still needs the client.
    videoWindow_.reset();
    audioPlayer_.reset();
    if (watchThread_.joinable()) {
        watchStop_.Set();
        watchThread_.join();
    }
    if (session_) {
        client_->TeardownSession(*session_);
        for (size_t i = 0; i < session_->SubsessionCount(); ++i)
            session_->Subsession(i).sink.reset();
        session_.reset();
    }
    client_.reset();
    if (manager_.HasCallback())
        manager_.Report(kReportStatus, kStatusClosed);
}
