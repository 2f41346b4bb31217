/*
 * One loop per sender loads a frame through a subclass, cuts it into packets and writes them to
 * the viewer's connection. mutex_ guards the control state but is released while a frame is loaded
 * or sent, so the session's calls need not wait for the network. A pause, a teardown or a failed
 * send raises restartCount_, and a loaded frame counts as ready only while servedRestart_ equals
 * it; this is how stale frames are dropped and fresh starts requested. Packets carry a sequence
 * number that runs on across restarts.
 */
#include "rtp_sender.h"

#include "media_session.h"
#include "net_socket.h"
#include "net_wait.h"
#include "our_random.h"
#include "rtcp_session.h"
#include "rtsp_client_session.h"
#include "store_view.h"

#include <algorithm>
#include <cstring>
#include <netinet/ip.h>
#include <sys/socket.h>

namespace {
// Room for the largest packet of either track; the assertion below makes sure a video chunk fits
// as well.
constexpr size_t kPacketRoom = rtp::kInterleavedPrefixSize + rtp::kHeaderSize + PCMClientThread::kMaxAudioFrame;
static_assert(PCMClientThread::kMaxAudioFrame >= rtp::kMaxChunk);
} // namespace

ClientThread::ClientThread(ServerMediaSubsession* track, unsigned threaded)
    : threaded_(threaded),
      track_(track),
      payloadType_(track->getPayloadType()),
      ssrc_(our_random32()),
      sequence_(uint16_t(our_random()))
{
}

ClientThread::~ClientThread() { stop(); }

const char* ClientThread::getTrackID() const { return track_->getTrackID(); }

void ClientThread::Initial(int mode, tag_SocketStruct* conn, uint8_t channel, unsigned skipPes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    conn_ = conn;
    channel_ = channel;
    skipPes_.store(skipPes != 0);
    applyTos_ = true;
    tosEnable_.store(store_view::liveValue("tos", "enable"));
    tosPriority_.store(store_view::liveValue("tos", "priority"));
    multicastTtl_.store(store_view::liveValue("multicast", "ttl"));
}

void ClientThread::setClientState(int state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    switch (state) {
    case kPaused:
        // Only a real change counts, so a repeated PAUSE does not throw away a frame already
        // prepared for the next PLAY.
        if (state_ != kPaused) {
            state_ = kPaused;
            ++restartCount_;
        }
        break;
    case kPlaying:
        if (state_ != kPlaying) {
            state_ = kPlaying;
            failed_ = false;
            applyTos_ = true;
            if (threaded_ && rtcp_)
                rtcp_->StartProcess();
        }
        break;
    case kTornDown:
        setUp_.store(false);
        ++restartCount_;
        state_ = kTornDown;
        break;
    default:
        return;
    }
    changed_.notify_all();
}

// Call it after setting kTornDown: that state keeps the loop from starting another frame and ends
// a blocked interleaved send.
void ClientThread::waitIdle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !sending_; });
}

// While not playing, this asks the loop to load a frame without sending it. The frame stays
// loaded, so the next PLAY starts with the very time stamp returned here. While playing, it
// returns the stamp of the frame loaded last.
bool ClientThread::getCurrentTimestamp(uint32_t* timestamp, int waitMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!threaded_ || exit_)
        return false;
    if (state_ != kPlaying) {
        prefetchWanted_ = true;
        changed_.notify_all();
        bool ready =
            changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return frameReady() || exit_.load(); });
        prefetchWanted_ = false;
        if (!ready || !frameReady())
            return false;
    }
    *timestamp = loadedTimestamp_;
    return true;
}

void ClientThread::stop()
{
    if (rtcp_)
        rtcp_->Stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        exit_ = true;
        state_ = kTornDown;
        changed_.notify_all();
    }
    // The thread may be waiting inside getNextBufferInfo, so that wait is released before the
    // thread is joined.
    ChildStop();
    Stop();
}

void ClientThread::Wake()
{
    std::lock_guard<std::mutex> lock(mutex_);
    exit_ = true;
    changed_.notify_all();
}

int ClientThread::Execute(void*)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Wakes for exit, for playing, or for a wanted prefetch; a sender whose last send failed
        // sleeps until PLAY clears failed_.
        changed_.wait(
            lock, [this] { return exit_ || (state_ == kPlaying && !failed_) || (prefetchWanted_ && !frameReady()); });
        if (exit_)
            break;

        if (!frameReady()) {
            bool restart = servedRestart_ != restartCount_;
            // Noted before unlocking, because a pause can arrive during the load. If the count was
            // 1 and becomes 2 meanwhile, servedRestart_ is set to 1, the frame is not ready, and
            // the next pass loads a fresh one.
            unsigned restartAsked = restartCount_;
            frameLoaded_ = false;
            lock.unlock();
            bool loaded = getNextBufferInfo(restart);
            lock.lock();
            if (loaded) {
                frameLoaded_ = true;
                loadedTimestamp_ = getTimestamp();
                if (restart)
                    servedRestart_ = restartAsked;
            }
            changed_.notify_all();
            // The state may have changed while unlocked, so the wait condition is checked again
            // before sending.
            continue;
        }
        if (state_ != kPlaying || failed_)
            continue;

        // Taken as a snapshot under the lock, and sending_ is set before unlocking, so waitIdle
        // cannot miss a send about to begin.
        const int mode = mode_;
        tag_SocketStruct* conn = conn_;
        const uint8_t channel = channel_;
        const bool forceTos = applyTos_;
        applyTos_ = false;
        sending_ = true;
        lock.unlock();

        bool complete = false;
        bool failed = false;
        if (conn && conn->sock.load() >= 0) {
            applySocketOptions(mode, conn->sock.load(), forceTos);
            complete = sendFrame(mode, conn, channel);
            // A send cut short by a pause, teardown or exit is not a failure; only one that breaks
            // off while still playing is.
            failed = !complete && state_.load() == kPlaying && !exit_;
        } else {
            failed = true;
        }

        lock.lock();
        sending_ = false;
        if (complete)
            frameLoaded_ = false;
        if (failed) {
            failed_ = true;
            ++restartCount_;
        }
        changed_.notify_all();
        // mutex_ is released around the call into the session, so a session call waiting for it
        // cannot deadlock with this thread.
        if (failed && session_) {
            lock.unlock();
            session_->stop_nowait();
            lock.lock();
        }
    }
    sending_ = false;
    changed_.notify_all();
    return 0;
}

void ClientThread::applySocketOptions(int mode, int sock, bool force)
{
    int tos = 0;
    if (store_view::numberAt(tosEnable_.load(), 0) != 0)
        tos = int(store_view::numberAt(tosPriority_.load(), 0)) & 0xFF;
    // Forced after Initial and on PLAY, when the remembered value may belong to another socket;
    // otherwise the system call is skipped while the value is unchanged.
    if (force || tos != tosApplied_) {
        setsockopt(sock, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
        tosApplied_ = tos;
    }
    // The TTL only matters for the group; a unicast packet keeps the socket's own.
    if (mode != kModeUdp || !track_->isMulticast())
        return;
    // Kept within 1 to 255: a stored 0 becomes 1, since a TTL of 0 would hold the packets on this
    // host.
    int ttl = int(std::clamp(store_view::numberAt(multicastTtl_.load(), 15), 1L, 255L));
    if (force || ttl != ttlApplied_) {
        setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        ttlApplied_ = ttl;
    }
}

bool ClientThread::sendFrame(int mode, tag_SocketStruct* conn, uint8_t channel)
{
    uint8_t packet[kPacketRoom];
    // All packets of a frame share one time stamp; the marker bit tells the receiver which is the
    // last.
    const uint32_t timestamp = getTimestamp();
    while (!frameSent()) {
        // Checked before every packet, so a pause takes effect in the middle of a long frame.
        if (state_.load() != kPlaying || exit_)
            return false;
        size_t length = 0;
        bool last = false;
        const uint8_t* chunk = recvDataParser(&length, &last);
        length = std::min(length, PCMClientThread::kMaxAudioFrame);
        uint16_t sequence = sequence_.load();
        size_t h = rtp::writeHeader(packet, channel, payloadType_, last, sequence, timestamp, ssrc_, length);
        std::memcpy(packet + h, chunk, length);
        if (!sendPacket(mode, conn, packet, h + length))
            return false;
        // Advances only after a successful send, so getSeqNum gives the number of the next packet.
        // It wraps from 65535 to 0.
        sequence_.store(uint16_t(sequence + 1));
        packets_.fetch_add(1);
    }
    return true;
}

bool ClientThread::sendPacket(int mode, tag_SocketStruct* conn, const uint8_t* packet, size_t length)
{
    int sock = conn->sock.load();
    if (sock < 0)
        return false;
    if (mode == kModeUdp)
        return writeSocket(sock, conn->peer, 0, packet, unsigned(length)) == 1; // TTL set per frame
    // Interleaved: every write to the connection goes under its send lock.
    std::lock_guard<std::timed_mutex> lock(conn->sendLock);
    // A pause does not end this send: a packet cut in the middle would break the interleaved
    // framing for whatever follows on the connection. Only teardown, exit or a stopping session
    // gives up.
    int rc = rtsp::sendAll(sock, packet, length, kSendSliceMs, [this] {
        return state_.load() != kTornDown && !exit_ && !(session_ && session_->IsStop());
    });
    return rc == 1;
}

MPEG4ClientThread::MPEG4ClientThread(MPEG4VideoSubsession* track, unsigned threaded)
    : ClientThread(track, threaded),
      keyFrameRequest_(track->stream()->channel()->keyFrameRequest())
{
    // The thread starts last, in the subclass constructor, because its loop calls the virtual
    // methods and uses the copier.
    if (threaded) {
        copier_.reset(new BufferInfoDup(track->streamId(), track->ring(), keyFrameRequest_));
        Start(nullptr);
    }
}

// Each subclass stops the thread in its own destructor; in the base destructor its members and
// overrides would already be gone.
MPEG4ClientThread::~MPEG4ClientThread() { stop(); }

void MPEG4ClientThread::ChildStop()
{
    if (copier_)
        copier_->stop();
}

bool MPEG4ClientThread::getNextBufferInfo(bool restart)
{
    if (!copier_ || exiting())
        return false;
    const uint8_t* copy = nullptr;
    if (restart) {
        // The copier is reset before the key frame is requested, and only then is the first frame
        // waited for. The request takes the low four bits of the stream id, so 0xE0 gives 0.
        copier_->Initial();
        if (keyFrameRequest_) {
            keyFrameRequest_(track()->streamId() & 0x0F);
            keyFrameRequest_(track()->streamId() & 0x0F);
        }
        copy = copier_->getFirstBufferInfo();
    } else {
        copy = copier_->getBufferInfo();
    }
    if (!copy)
        return false;
    const tag_FrameEntry* entry = copyEntry(copy);
    const uint8_t* pes = copyPes(copy);
    size_t length = uint32_t(entry->length);
    size_t skip = 0;
    // Byte 8 of a PES header holds the length of its optional part, so a value of 5 skips
    // kPesFixedSize + 5 bytes. A packet with nothing beyond the fixed part is skipped whole and
    // becomes an empty frame, which sends no packets.
    if (skipPes())
        skip = length > media::kPesFixedSize ? std::min(length, media::kPesFixedSize + size_t(pes[8])) : length;
    // The chunker points into the copier's buffer, so that copy has to stay intact until the frame
    // is sent.
    chunker_.begin(pes + skip, length - skip);
    timestamp_ = entry->timestamp;
    return true;
}

const uint8_t* MPEG4ClientThread::recvDataParser(size_t* length, bool* last) { return chunker_.next(length, last); }

PCMClientThread::PCMClientThread(PCMAudioSubsession* track, unsigned threaded)
    : ClientThread(track, threaded),
      ring_(track->ring()->ring),
      timestamp_(our_random32())
{
    if (threaded)
        Start(nullptr);
}

PCMClientThread::~PCMClientThread() { stop(); }

bool PCMClientThread::getNextBufferInfo(bool restart)
{
    if (!ring_)
        return false;
    // Jumps to the ring's write position, so audio queued during a pause is not played late.
    if (restart)
        readIndex_ = ring_->writeIndex();
    // Waits in slices of 100 ms, so exit is noticed without a ChildStop override. A negative
    // result gives up; anything else but 1 tries again.
    for (;;) {
        if (exiting())
            return false;
        int rc = ring_->takeEntry(readIndex_, kEntryWaitMs);
        if (rc == 1)
            break;
        if (rc < 0)
            return false;
    }
    uint32_t length = 0;
    const uint8_t* pes = ring_->pesPacket(readIndex_, &length);
    size_t n = 0;
    if (pes) {
        size_t skip = 0;
        if (skipPes())
            skip = length > media::kPesFixedSize ? std::min<size_t>(length, media::kPesFixedSize + pes[8]) : length;
        // Copied out before the entry is released, as the ring may then reuse it. Data past
        // kMaxAudioFrame is dropped, and a missing packet gives an empty frame.
        n = std::min(size_t(length) - skip, kMaxAudioFrame);
        std::memcpy(frame_, pes + skip, n);
    }
    ring_->releaseEntry(readIndex_);
    readIndex_ = ring_->next(readIndex_);
    frameLength_ = n;
    left_ = n;
    // Mu-law has one byte per sample, so bytes count directly as clock ticks: 160 bytes advance
    // the stamp by 160, which is 20 ms at 8000 Hz. Wrapping at 32 bits is normal for RTP.
    timestamp_ += uint32_t(n);
    return true;
}

const uint8_t* PCMClientThread::recvDataParser(size_t* length, bool* last)
{
    *length = left_;
    *last = true;
    // The whole frame goes out as one packet, so nothing is left and frameSent turns true; frame_
    // stays valid until the next load.
    left_ = 0;
    return frame_;
}
