#pragma once
// Test support of the RTSP tests: a store of live values, a capture channel
// whose rings the test fills, frame builders, and a raw-socket RTSP client.
// Every wait is bounded.

#include "fake_store.h"
#include "media_channel.h"
#include "media_records.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/sem.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace rtsptest {

// The live store values the streaming side reads.
class TestStore : public testsupport::FakeStore {
public:
    TestStore()
    {
        set("video", "codectype", "1,[1,1,(1,1)]");
        set("additional", "streamstatus", "1");
        set("rtsp", "udpaccessname", "udpstream");
        set("rtsp", "multicastaccessname", "multicaststream");
        set("network", "ipaddress", "127.0.0.1");
        set("system", "serialnumber", "SN0042");
        set("multicast", "ipaddress", "239.127.0.100");
        set("multicast", "videoport", "5556");
        set("multicast", "audioport", "5558");
        set("multicast", "ttl", "15");
        set("tos", "enable", "0");
        set("tos", "priority", "0");
        set("security", "username01", "admin");
        for (int n = 1; n <= 11; ++n) {
            char key[16];
            std::snprintf(key, sizeof key, "userpass%02d", n);
            set("security", key, "");
            if (n > 1) {
                std::snprintf(key, sizeof key, "username%02d", n);
                set("security", key, "");
            }
        }
    }
};

// A PES packet as the capture thread stores it: video with 95 bytes of header
// data (elementary stream at 104), audio as the chip delivers it (23 bytes).
inline std::vector<uint8_t> pesPacket(uint8_t streamId, uint64_t pts, const std::vector<uint8_t>& es)
{
    const unsigned headerData =
        media::isMpeg4Stream(streamId) ? media::kPesHeaderDataLength : media::kChipHeaderDataLength;
    std::vector<uint8_t> p(media::kPesFixedSize + headerData, 0);
    p[2] = 1;
    p[3] = streamId;
    p[6] = 0x81;
    p[7] = 0x80;
    p[8] = uint8_t(headerData);
    p[9] = uint8_t(0x21 | ((pts >> 29) & 0x0E));
    p[10] = uint8_t(pts >> 22);
    p[11] = uint8_t(((pts >> 14) & 0xFE) | 1);
    p[12] = uint8_t(pts >> 7);
    p[13] = uint8_t(((pts << 1) & 0xFE) | 1);
    p.insert(p.end(), es.begin(), es.end());
    size_t packetLength = p.size() - 6;
    p[4] = uint8_t(packetLength >= 65536 ? 0 : packetLength >> 8);
    p[5] = uint8_t(packetLength >= 65536 ? 0 : packetLength);
    return p;
}

// A ring in process memory with a private semaphore set, written by the test
// with the ring protocol.
class TestRing {
public:
    explicit TestRing(uint32_t maxFrameSize)
        : memory_(media::ringSegmentSize(maxFrameSize) + 16, 0),
          semId_(semget(IPC_PRIVATE, int(media::kRingEntryCount), IPC_CREAT | 0600)),
          ring_(memory_.data(), semId_, maxFrameSize)
    {
        EXPECT_NE(semId_, -1);
        EXPECT_EQ(ring_.resetForWriter(), 1);
    }
    ~TestRing() { semctl(semId_, 0, IPC_RMID); }

    FrameRing* ring() { return &ring_; }
    int semId() const { return semId_; }

    // Stores one PES packet and completes the entry. False when a reader held
    // the next entry for the whole wait.
    bool write(const std::vector<uint8_t>& pes, uint32_t timestamp, uint8_t frameKind, uint8_t pictureCode)
    {
        unsigned w = ring_.writeIndex();
        tag_FrameEntry* e = ring_.entry(w);
        const unsigned offset = 82;
        if (offset + pes.size() > ring_.maxFrameSize())
            return false;
        std::memcpy(ring_.payload(w) + offset, pes.data(), pes.size());
        e->length = uint32_t(pes.size());
        e->timestamp = timestamp;
        e->frameKind = frameKind;
        e->pictureCode = pictureCode;
        e->payloadOffset = uint16_t(offset);
        e->tick = 0;
        return ring_.completeEntry(2000) == 1;
    }

private:
    std::vector<uint8_t> memory_;
    int semId_;
    FrameRing ring_;
};

// One elementary-stream frame of the test's video or audio.
struct EsFrame {
    std::vector<uint8_t> bytes;
    bool key = false;
};

// A capture channel over two test rings and a feeder thread that writes the
// given frames in a loop at their frame rates (video 90 kHz time stamps).
class TestChannel : public MediaChannel {
public:
    TestChannel() : video_(media::kVideoMaxFrameSize), audio_(media::kAudioMaxFrameSize)
    {
        rows_[media::kStreamMpeg4] = {video_.ring(), video_.semId(), media::kStreamTypeMpeg4};
        rows_[media::kStreamAudio] = {audio_.ring(), audio_.semId(), media::kStreamTypeAudio};
    }
    ~TestChannel() override { stopFeeding(); }

    tag_FrameBufferPtr* getStreamBuffer(unsigned id) override { return &rows_[id & 0xFF]; }
    const char* getDeviceName() const override { return "/dev/vcodec"; }
    BufferInfoDup::KeyFrameRequest keyFrameRequest() const override { return nullptr; }
    void stopCapture() override { captureStopped_ = true; }

    TestRing& video() { return video_; }
    TestRing& audio() { return audio_; }
    bool captureStopped() const { return captureStopped_; }

    // Starts the feeder: video at fps from the first PTS given, audio frames
    // of the given size every audioMs.
    void startFeeding(std::vector<EsFrame> videoFrames, unsigned fps, std::vector<uint8_t> audioFrame = {},
                      unsigned audioMs = 32, uint64_t firstPts = 90000)
    {
        stopFeeding();
        feeding_ = true;
        feeder_ = std::thread(
            [this, videoFrames = std::move(videoFrames), fps, audioFrame = std::move(audioFrame), audioMs, firstPts] {
                using Clock = std::chrono::steady_clock;
                const auto start = Clock::now();
                const auto videoStep = std::chrono::microseconds(1000000 / fps);
                const auto audioStep = std::chrono::milliseconds(audioMs);
                auto nextVideo = start, nextAudio = start;
                uint64_t pts = firstPts;
                size_t n = 0;
                while (feeding_) {
                    auto now = Clock::now();
                    if (!videoFrames.empty() && now >= nextVideo) {
                        const EsFrame& f = videoFrames[n++ % videoFrames.size()];
                        video_.write(pesPacket(media::kStreamMpeg4, pts, f.bytes), uint32_t(pts),
                                     media::kFrameKindVideo, f.key ? media::kPictureCodeKey : 0);
                        videoWritten_++;
                        pts += 90000 / fps;
                        nextVideo += videoStep;
                    }
                    if (!audioFrame.empty() && now >= nextAudio) {
                        audio_.write(pesPacket(media::kStreamAudio, pts, audioFrame), uint32_t(pts), 0, 0);
                        nextAudio += audioStep;
                    }
                    std::this_thread::sleep_until(std::min(videoFrames.empty() ? nextAudio : nextVideo,
                                                           audioFrame.empty() ? nextVideo : nextAudio));
                }
            });
    }
    void stopFeeding()
    {
        feeding_ = false;
        if (feeder_.joinable())
            feeder_.join();
    }
    unsigned videoWritten() const { return videoWritten_; }

private:
    TestRing video_;
    TestRing audio_;
    tag_FrameBufferPtr rows_[256];
    std::atomic<bool> captureStopped_{false};
    std::atomic<bool> feeding_{false};
    std::atomic<unsigned> videoWritten_{0};
    std::thread feeder_;
};

// A small MPEG-4 key frame: the device's VOS and VO headers, a VO and a VOL
// header of volBytes bytes, then a VOP; non-key frames are a VOP alone.
inline std::vector<uint8_t> syntheticKeyFrame(size_t volBytes = 18, size_t vopBytes = 200)
{
    std::vector<uint8_t> f = {0, 0, 1, 0xB0, 0x03, 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0x00, 0, 0, 1, 0x20};
    for (size_t i = 0; i < volBytes; ++i)
        f.push_back(uint8_t(0x40 + i));
    f.insert(f.end(), {0, 0, 1, 0xB6});
    for (size_t i = 0; i < vopBytes; ++i)
        f.push_back(uint8_t(0x10 + i % 200));
    return f;
}

inline std::vector<uint8_t> syntheticFrame(size_t vopBytes)
{
    std::vector<uint8_t> f = {0, 0, 1, 0xB6, 0x40};
    for (size_t i = 0; i < vopBytes; ++i)
        f.push_back(uint8_t(0x20 + i % 180));
    f.resize(vopBytes);
    return f;
}

// A raw-socket RTSP client.
class RtspClient {
public:
    explicit RtspClient(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // Takes a connected descriptor (one half of a pair).
    static std::unique_ptr<RtspClient> adopt(int fd)
    {
        std::unique_ptr<RtspClient> c(new RtspClient());
        c->fd_ = fd;
        c->connected_ = true;
        return c;
    }
    ~RtspClient() { close(); }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void setReceiveBuffer(int bytes) { setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

    bool send(const std::string& text)
    {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }

    // The next message that is not an interleaved packet: a reply or a
    // request from the server, with its body. "" on time-out or close.
    std::string readMessage(int timeoutMs = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (!buffer_.empty() && buffer_[0] == '$') {
                std::vector<uint8_t> skipped;
                int channel = 0;
                if (!takePacket(&channel, &skipped, deadline))
                    return "";
                packetsSkipped_++;
                continue;
            }
            size_t end = buffer_.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t total = end + 4 + contentLength(buffer_.substr(0, end + 4));
                if (buffer_.size() >= total) {
                    std::string m = buffer_.substr(0, total);
                    buffer_.erase(0, total);
                    return m;
                }
            }
            if (!fill(deadline))
                return "";
        }
    }
    std::string request(const std::string& text, int timeoutMs = 5000)
    {
        if (!send(text))
            return "";
        return readMessage(timeoutMs);
    }
    // The reply to text, past any request the server sends meanwhile (a keep-alive ping).
    std::string replyTo(const std::string& text, int timeoutMs = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!send(text))
            return "";
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            std::string m = readMessage(int(std::max<long long>(left.count(), 0)));
            if (m.empty() || m.rfind("RTSP/", 0) == 0)
                return m;
        }
    }

    // The next interleaved packet; false on time-out, close or a message in between.
    bool readPacket(int* channel, std::vector<uint8_t>* packet, int timeoutMs = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (buffer_.empty())
            if (!fill(deadline))
                return false;
        if (buffer_[0] != '$')
            return false;
        return takePacket(channel, packet, deadline);
    }
    // Whether the server closed the connection within timeoutMs (data before the close is dropped).
    bool closedWithin(int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            buffer_.clear();
            if (!fill(deadline))
                return closed_;
        }
    }
    bool closed() const { return closed_; }
    const std::string& buffered() const { return buffer_; }
    unsigned packetsSkipped() const { return packetsSkipped_; }

    static size_t contentLength(const std::string& head)
    {
        size_t at = head.find("Content-Length:");
        return at == std::string::npos ? 0 : size_t(std::stoul(head.substr(at + 15)));
    }

private:
    RtspClient() = default;

    bool fill(std::chrono::steady_clock::time_point deadline)
    {
        if (fd_ < 0 || closed_)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0)
            return false;
        char chunk[65536];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(chunk, size_t(n));
        return true;
    }
    bool takePacket(int* channel, std::vector<uint8_t>* packet, std::chrono::steady_clock::time_point deadline)
    {
        while (buffer_.size() < 4)
            if (!fill(deadline))
                return false;
        size_t length = size_t(uint8_t(buffer_[2])) << 8 | uint8_t(buffer_[3]);
        while (buffer_.size() < 4 + length)
            if (!fill(deadline))
                return false;
        *channel = uint8_t(buffer_[1]);
        packet->assign(buffer_.begin() + 4, buffer_.begin() + 4 + long(length));
        buffer_.erase(0, 4 + length);
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string buffer_;
    unsigned packetsSkipped_ = 0;
};

inline std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

inline std::string header(const std::string& reply, const std::string& name)
{
    size_t at = reply.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    while (at < reply.size() && reply[at] == ' ')
        ++at;
    return reply.substr(at, reply.find("\r\n", at) - at);
}

// Matches text against pattern: '#' stands for one or more decimal digits,
// '*' for one or more lower-case hex digits, each run captured; every other
// character matches itself.
inline bool matchPattern(const std::string& text, const std::string& pattern,
                         std::vector<std::string>* captures = nullptr)
{
    size_t t = 0;
    for (char p : pattern) {
        if (p == '#' || p == '*') {
            size_t start = t;
            while (
                t < text.size() &&
                (std::isdigit(static_cast<unsigned char>(text[t])) || (p == '*' && text[t] >= 'a' && text[t] <= 'f')))
                ++t;
            if (t == start)
                return false;
            if (captures)
                captures->push_back(text.substr(start, t - start));
        } else if (t >= text.size() || text[t++] != p) {
            return false;
        }
    }
    return t == text.size();
}

inline uint32_t be32At(const std::vector<uint8_t>& p, size_t at)
{
    return uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
}
inline uint16_t be16At(const std::vector<uint8_t>& p, size_t at) { return uint16_t(p[at] << 8 | p[at + 1]); }

} // namespace rtsptest
