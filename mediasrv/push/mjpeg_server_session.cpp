/*
 * Hands incoming push connections to a fixed set of writer pairs and follows the codec type in the
 * store to decide whether to take them. RegisterClient runs on the caller's thread, while the
 * server thread polls the store, opens or closes registration and drops the viewers when MJPEG
 * ends. Both sides meet at the registration lock, which guards the accepting flag and the choice
 * of a pair. Initial must succeed before a client is registered, since it creates the writers.
 */
#include "mjpeg_server_session.h"

#include "net_socket.h"
#include "store_view.h"

#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kCodecTypeSize = 104;

bool isMjpeg(const char* codecType) { return std::strcmp(codecType, MJPEGServerSession::kCodecMjpeg) == 0; }

} // namespace

// ---- one viewer ----

int MJPEGClientThreadPair::Initial(const PushRings& rings, const PushTimeouts& timeouts)
{
    rings_[kVideo].reset(rings.video());
    rings_[kAudio].reset(rings.audio());
    if (!rings_[kVideo] || !rings_[kAudio])
        return -1;
    writers_[kVideo].reset(new MJPEGClientThread(rings_[kVideo].get(), timeouts));
    writers_[kAudio].reset(new PCMUClientThread(rings_[kAudio].get(), timeouts));
    for (auto& writer : writers_)
        if (writer->Start(nullptr) != 0)
            return -1;
    return 1;
}

void MJPEGClientThreadPair::makeSessionString()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    // The microseconds are not padded: 1700000000 s and 42 us give "1700000000_42".
    std::snprintf(session_, sizeof session_, "%d_%d", int(now.tv_sec), int(now.tv_usec));
}

int MJPEGClientThreadPair::RegisterMedia(int kind, int sock, const char* cookie)
{
    if (cookie == nullptr)
        makeSessionString();
    HTTPClientThread* writer = writers_[kind].get();
    // The writer still waits for its start signal here, so the head goes out before any part and
    // the two threads never send at once. After this call the writer owns the socket: the result
    // is 1 even when the head fails, because a 0 would make the caller close the descriptor as
    // well.
    writer->AssignSocket(sock);
    // A viewer that cannot take the head at once is not streamed to: its
    // writer closes the connection before the first part.
    if (!writer->SendHeader(session_))
        writer->StopStreaming();
    writer->StartProcess();
    active_ = true;
    return 1;
}

bool MJPEGClientThreadPair::IsActive()
{
    if (!active_)
        return false;
    if (writers_[kVideo]->IsActive() || writers_[kAudio]->IsActive())
        return true;
    active_ = false;
    return false;
}

void MJPEGClientThreadPair::DisConnect()
{
    for (auto& writer : writers_)
        if (writer)
            writer->StopStreaming();
}

// ---- the server ----

MJPEGServerSession::MJPEGServerSession(PushRings rings, PushTimeouts timeouts)
    : rings_(std::move(rings)),
      timeouts_(timeouts)
{
}

// Ends the server thread while the pairs and the wait members it uses still exist; the writers end
// afterwards, as the pairs are destroyed.
MJPEGServerSession::~MJPEGServerSession() { Stop(); }

int MJPEGServerSession::Initial()
{
    {
        std::lock_guard<std::mutex> hold(registration_);
        accepting_ = false;
        for (auto& pair : pairs_)
            if (pair.Initial(rings_, timeouts_) != 1)
                return -1;
    }
    return Start(nullptr) == 0 ? 1 : -1;
}

bool MJPEGServerSession::accepting()
{
    std::lock_guard<std::mutex> hold(registration_);
    return accepting_;
}

int MJPEGServerSession::RegisterClient(int kind, int sock, const char* sessionCookie)
{
    if (kind != MJPEGClientThreadPair::kVideo && kind != MJPEGClientThreadPair::kAudio)
        return 0;
    // Held through RegisterMedia (whose head send is bounded), so that a codec
    // switch cannot fall between choosing a pair and starting its writer.
    std::lock_guard<std::mutex> hold(registration_);
    if (!accepting_)
        return 0;
    increaseSendBufferTo(sock, kSendBuffer);
    // A cookie joins a pair only while that pair is active and its writer of this kind is idle. A
    // second video connection with the same cookie therefore falls through to a free pair, where
    // the null cookie makes a new session string.
    if (sessionCookie != nullptr && sessionCookie[0] != '\0')
        for (auto& pair : pairs_)
            if (pair.IsActive() && std::strcmp(pair.session(), sessionCookie) == 0 && pair.writerIdle(kind))
                return pair.RegisterMedia(kind, sock, sessionCookie);
    for (auto& pair : pairs_)
        if (!pair.IsActive())
            return pair.RegisterMedia(kind, sock, nullptr);
    return 0;
}

void MJPEGServerSession::DisconnectAllConnection()
{
    std::lock_guard<std::mutex> hold(registration_);
    for (auto& pair : pairs_)
        pair.DisConnect();
}

void MJPEGServerSession::Wake()
{
    // Taking the lock keeps the notification from falling between the waiter's check of
    // StopRequested and its sleep, where it would be lost until the poll time runs out.
    std::lock_guard<std::mutex> hold(waitLock_);
    woken_.notify_all();
}

int MJPEGServerSession::Execute(void*)
{
    std::printf("[MJPEGServerSession::Execute] Pid = %d\n", int(getpid()));
    char previous[kCodecTypeSize];
    store_view::copyValue("video", "codectype", previous, sizeof previous);
    {
        std::lock_guard<std::mutex> hold(registration_);
        accepting_ = isMjpeg(previous);
    }
    char* streamStatus = store_view::liveValue("additional", "streamstatus");
    while (!StopRequested()) {
        {
            std::unique_lock<std::mutex> wait(waitLock_);
            woken_.wait_for(wait, std::chrono::milliseconds(timeouts_.codecPollMs), [this] { return StopRequested(); });
        }
        char live[kCodecTypeSize];
        store_view::copyValue("video", "codectype", live, sizeof live);
        // previous changes only when a switch is carried out, so a return to MJPEG that finds '2'
        // in the status is looked at again on each poll until '0' appears. Without a status value
        // the switch happens at once.
        if (isMjpeg(live) && !isMjpeg(previous) && (streamStatus == nullptr || *streamStatus == '0')) {
            std::memcpy(previous, live, sizeof previous);
            if (streamStatus != nullptr)
                *streamStatus = '1';
            std::lock_guard<std::mutex> hold(registration_);
            accepting_ = true;
        } else if (isMjpeg(live) && isMjpeg(previous) && streamStatus != nullptr && *streamStatus == '0') {
            // ctlhub ended a hand-shake while this server serves: the '0' it
            // started from may have been the boot value, read before the RTSP
            // server released the codec.
            *streamStatus = '1';
        } else if (!isMjpeg(live) && isMjpeg(previous)) {
            std::memcpy(previous, live, sizeof previous);
            {
                // Registration closes before the viewers are dropped, so none can slip in between.
                // The inner scope must end first, because DisconnectAllConnection takes the same
                // non-recursive mutex.
                std::lock_guard<std::mutex> hold(registration_);
                accepting_ = false;
            }
            DisconnectAllConnection();
            if (streamStatus != nullptr)
                *streamStatus = '2';
        }
    }
    return 0;
}
