// The session thread: its wait, the idle and first-request time-outs and the
// pings to a silent viewer.
#include "rtsp_client_session.h"

#include "rtsp_replies.h"
#include "rtsp_server.h"
#include "tick_clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Runs the thread of one session. Execute sleeps on wake_ until a connection is started; each pass
// then checks the time limits, works off data that came with the connection and polls the sockets
// until one is readable or the next limit falls due. A pass that keeps the connection gives wake_
// back to itself, while one that drops it or hands it over does not, so the thread goes back to
// sleep. signal_ cuts the poll short, and Wake uses both to end the thread.
unsigned ticksFor(unsigned ms) { return unsigned(uint64_t(ms) * GetTicksPerSec() / 1000); }

} // namespace

// Returns -1 on a poll error or a descriptor that is not open, 0 on time-out and 1 when something
// woke it. That may be signal_ alone, with both flags false. poll skips negative descriptors, so
// post or get may be -1.
int RTSPClientSession::waitReadable3(int post, int get, int timeoutMs, bool* postReady, bool* getReady)
{
    *postReady = *getReady = false;
    pollfd fds[3] = {{post, POLLIN, 0}, {get, POLLIN, 0}, {signal_.fd(), POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is worked out again after every EINTR, so repeated signals cannot stretch
        // the wait past the deadline.
        int rc = poll(fds, 3, left.count() > 0 ? int(left.count()) : 0);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return rc;
        break;
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0 && (p.revents & POLLNVAL))
            return -1;
    // Left undrained, the signal would make every later poll return at once.
    if (fds[2].revents & POLLIN)
        signal_.drain();
    *postReady = post >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
    *getReady = get >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR));
    return 1;
}

void RTSPClientSession::ResetTimeoutTimer() { lastActivity_.store(GetTicksSinceBoot()); }

void RTSPClientSession::Wake()
{
    // exit_ is set before either wait is released, so the thread sees it whether it was idle on
    // wake_ or inside the poll.
    exit_ = true;
    wake_.give();
    signal_.give();
}

// The result is the time to the earliest check that can fire. The checks use "greater than", hence
// the extra tick: with a limit of 100 ticks and exactly 100 gone, 1 tick is left. The signed cast
// turns an overdue check into a negative number, which gives 0.
int RTSPClientSession::msUntilNextCheck(const SessionTimeouts& limits, unsigned now) const
{
    // Tick differences are taken modulo 2^32, like the checks themselves.
    auto ticksUntil = [now](unsigned since, unsigned limit) { return int64_t(int32_t(since + limit + 1 - now)); };
    const unsigned activity = lastActivity_.load();
    int64_t ticks = ticksUntil(activity, ticksFor(limits.timeoutMs));
    if (!requestSeen_)
        ticks = std::min(ticks, ticksUntil(connectedAt_, ticksFor(limits.firstRequestMs)));
    // A ping needs both the silence and the spacing since the last ping, so the later of the two
    // counts.
    if (!control_)
        ticks = std::min(ticks,
                         std::max(ticksUntil(activity, ticksFor(limits.pingAfterMs)),
                                  ticksUntil(lastPing_, ticksFor(limits.pingEveryMs))));
    if (ticks <= 0)
        return 0;
    // Rounded up: at 300 ticks a second, 1 tick gives 4 ms, not 3. Rounding down would wake the
    // thread before the check can fire.
    const int64_t perSecond = std::max(1u, GetTicksPerSec());
    return int(std::min<int64_t>((ticks * 1000 + perSecond - 1) / perSecond, INT32_MAX));
}

void RTSPClientSession::sendPing()
{
    char ping[128];
    size_t n = rtsp::pingRequest(ping, sizeof ping, pingCounter_++);
    sendOn(replyRecord(), ping, n);
}

int RTSPClientSession::Execute(void*)
{
    // On Linux a thread id here changes the priority of this thread alone, not of the whole
    // process.
    setpriority(PRIO_PROCESS, unsigned(syscall(SYS_gettid)), kSessionPriority);
    std::printf("RTSPClientSession::Execute   PID=%d------------\n", int(getpid()));
    while (!exit_) {
        wake_.take();
        if (exit_)
            break;
        if (!active_)
            continue;
        const SessionTimeouts& limits = server_->timeouts();
        unsigned now = GetTicksSinceBoot();
        unsigned idle = now - lastActivity_.load();
        if (idle > ticksFor(limits.timeoutMs)) {
            std::printf("[RTSPClientSession]Time out   Disconnect.....1   %d  Disconnect Time=%u\n",
                        int(sessionNumber_), idle);
            DisconnectConnection();
            continue;
        }
        // A connection that never completes a request holds a pooled session
        // for nothing.
        if (!requestSeen_ && now - connectedAt_ > ticksFor(limits.firstRequestMs)) {
            std::printf("[RTSPClientSession] %d: no request within %u ms, disconnected\n", int(sessionNumber_),
                        limits.firstRequestMs);
            DisconnectConnection();
            continue;
        }
        if (!control_ && idle > ticksFor(limits.pingAfterMs) && now - lastPing_ > ticksFor(limits.pingEveryMs)) {
            lastPing_ = now;
            sendPing();
        }
        Step result = Step::kContinue;
        if (tunnel_)
            adoptNextPost();
        if (pendingRequest_) {
            pendingRequest_ = false;
            result = incomingDataRead(0);
        }
        if (result == Step::kContinue && pendingData_)
            result = incomingDataRead(1);
        if (result == Step::kContinue && !disconnectRequest_) {
            bool postReady = false, getReady = false;
            int post = records_[0].sock.load();
            int get = tunnel_ ? records_[1].sock.load() : -1;
            int ready = waitReadable3(post, get, msUntilNextCheck(limits, now), &postReady, &getReady);
            if (ready < 0) {
                std::printf("%d---RTSPClientReadThread::Execute--select Error!!!!\n", int(sessionNumber_));
                result = Step::kDisconnect;
            } else if (getReady) {
                // The tunnel's GET connection carries nothing from the viewer: data is
                // dropped, a close ends the session.
                char scratch[256];
                ssize_t n = recv(get, scratch, sizeof scratch, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    result = Step::kDisconnect;
            }
            if (result == Step::kContinue && postReady)
                result = incomingDataRead(1);
        }
        if (result == Step::kHandedOver) {
            // The sockets stay open, because the session that took over now uses them.
            active_ = false; // handed over: wait idle
            continue;
        }
        if (result != Step::kContinue || disconnectRequest_) {
            DisconnectConnection();
            continue;
        }
        // Makes the take at the top of the loop succeed at once for the next pass.
        wake_.give();
    }
    return 0;
}
