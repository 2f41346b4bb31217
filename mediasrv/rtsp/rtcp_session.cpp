/*
 * A loop waits on the viewer's socket and on a wake signal, and resets the owner's timeout timer
 * for each packet read; a read error stops the session instead. mutex_ guards the settings, while
 * the record's readLock is held across the check, the wait and the read. The thread takes readLock
 * before mutex_, so a caller must not wait for readLock while holding mutex_.
 */
#include "rtcp_session.h"

#include "net_wait.h"
#include "rtsp_client_session.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
constexpr int kRtcpPriority = -10;
}

RTCPSession::RTCPSession(RTSPClientSession* owner) : owner_(owner) {}

RTCPSession::~RTCPSession() { Thread::Stop(); }

void RTCPSession::Initial(int mode, tag_SocketStruct* conn, tag_SocketStruct* command)
{
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    conn_ = conn;
    command_ = command;
    // Ends a wait on the previous record, so that the loop comes round and picks up the new one.
    wake_.give();
}

void RTCPSession::StartProcess()
{
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
    changed_.notify_all();
}

void RTCPSession::Stop()
{
    tag_SocketStruct* conn = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        conn = conn_;
    }
    // Must come before readLock is taken: the thread can be in a wait without time limit while
    // holding that lock, and Stop would then block.
    wake_.give();
    // The thread checks running_ with the read lock held: once we had the
    // lock, it no longer reads.
    if (conn)
        std::lock_guard<std::mutex> wait(conn->readLock);
}

void RTCPSession::addRTCPClient_TCP(unsigned rtpChannel, unsigned rtcpChannel, uint32_t ssrc)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rtpChannel_ = rtpChannel;
    rtcpChannel_ = rtcpChannel;
    ssrc_ = ssrc;
}

void RTCPSession::addRTCPClient_UDP(uint32_t ssrc)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ssrc_ = ssrc;
}

void RTCPSession::Wake()
{
    std::lock_guard<std::mutex> lock(mutex_);
    exit_ = true;
    changed_.notify_all();
    wake_.give();
}

int RTCPSession::Execute(void*)
{
    setpriority(PRIO_PROCESS, unsigned(syscall(SYS_gettid)), kRtcpPriority);
    for (;;) {
        tag_SocketStruct* conn = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return exit_ || (running_ && mode_ == 0 && conn_); });
            if (exit_)
                break;
            conn = conn_;
        }
        int result = 0;
        {
            std::lock_guard<std::mutex> reading(conn->readLock);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Stop or Initial may have run between the two locks. Without this second check
                // the thread could read a record that its caller already believes idle.
                if (!running_ || exit_ || conn != conn_)
                    continue;
            }
            int sock = conn->sock.load();
            if (sock < 0) {
                result = 0;
            } else {
                // No time limit: Stop, Initial and Wake end the wait.
                bool readable = false, woken = false;
                int ready = rtsp::waitReadable2(sock, wake_.fd(), -1, &readable, &woken);
                // A signal left undrained would make the next wait return at once.
                if (woken)
                    wake_.drain();
                if (ready < 0) {
                    result = -1;
                } else if (readable) {
                    // The contents are not parsed, so it does no harm that a datagram longer than
                    // the buffer is cut.
                    unsigned char packet[kMaxPacket];
                    ssize_t n = recv(sock, packet, sizeof packet, MSG_DONTWAIT);
                    // An empty datagram or a reported ICMP error is no reason to stop.
                    result = n > 0 ? 1 : 0;
                    if (n < 0 && errno != EAGAIN && errno != EINTR && errno != ECONNREFUSED)
                        result = -1;
                }
            }
        }
        if (result > 0) {
            packets_.fetch_add(1);
            owner_->ResetTimeoutTimer();
        } else if (result < 0) {
            // Reached with readLock released and mutex_ not yet taken. Clearing running_
            // afterwards parks the thread until the next StartProcess.
            owner_->stop_nowait();
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
        } else {
            // Nothing to read, or no socket: do not spin.
            if (conn->sock.load() < 0)
                usleep(20000);
        }
    }
    return 0;
}
