// RTSP streaming benchmark: the device's RTSP server (mediasrv of the build
// tree, with vcodecd and ctlhub, 720x480 MPEG-4 at 30 pictures a second and
// mu-law audio) beside gst-rtsp-server (gst_rtsp_peer) fed a recording of the
// device's own stream, at 1, 5 and 10 viewers over UDP and interleaved TCP.
// The viewers are threads of this program (raw RTSP and RTP). For each
// server, transport and viewer count it prints the medians of: the server
// process's CPU per viewer (playing minus idle), its resident memory while
// playing, the RTP sequence gaps the viewers saw, and the time from PLAY to
// the first whole key frame, each beside its target. Exits 0 whether the
// targets are met or not; 1 when something failed to run (then the device's
// logs stay in its root). Runs in an IPC and network namespace of its own.
// --hold plays viewers on the device alone for as long as a profiler needs.
//   rtsp_bench [--quick]
//   rtsp_bench --hold udp|tcp VIEWERS SECONDS
#include "bench_support.h"
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"
#include "event_count.h"
#include "media_records.h"
#include "raw_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kDevicePort = 18554;
constexpr int kPeerPort = 18555;
constexpr char kStreamName[] = "udpstream";
constexpr int kPicturesPerSecond = 30;
constexpr int kKeyInterval = 15; // pictures, the device's default
constexpr double kFirstFrameTargetMs = 1000.0 * kKeyInterval / kPicturesPerSecond + 100;
constexpr double kLatencyTargetMs = 100; // capture to the arrival of a frame's last packet
constexpr int kRecordPictures = 150;
constexpr int64_t kMs = 1000000;

struct Plan {
    std::vector<int> viewers;
    int runs;
    int windowMs;
};
const Plan kFullPlan{{1, 5, 10}, 3, 4000};
const Plan kQuickPlan{{1, 5}, 1, 2000};

// Wall-clock time in ns: the clock of the kernel's receive time stamps.
int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// ---------------------------------------------------------------- viewers

enum class Transport { Udp, Tcp };
const char* transportName(Transport t) { return t == Transport::Udp ? "udp" : "tcp"; }

// Sequence numbers of one RTP stream: counts the numbers skipped.
struct SequenceCount {
    uint64_t packets = 0;
    uint64_t gaps = 0;
    bool started = false;
    uint16_t next = 0;

    // True when numbers were skipped before this one.
    bool count(uint16_t seq)
    {
        ++packets;
        uint16_t ahead = uint16_t(seq - next);
        if (!started || ahead == 0) {
            started = true;
            next = uint16_t(seq + 1);
            return false;
        }
        if (ahead >= 0x8000)
            return false; // late or repeated
        gaps += ahead;
        next = uint16_t(seq + 1);
        return true;
    }
};

// The coding type of the first VOP that starts in data (0 I, 1 P, 2 B, 3 S),
// or -1 when none does.
int vopCodingType(const uint8_t* data, size_t n)
{
    for (size_t i = 0; i + 4 < n; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6)
            return data[i + 4] >> 6;
    return -1;
}

// Video frames as the RTP packets bring them: a frame ends with the marker
// bit; it is whole when it began right after a marker (or with a start code
// at the very start) and no packet of it was missed; it is a key frame when
// its VOP is an I-VOP.
struct VideoFrames {
    struct Recorded {
        std::vector<uint8_t> bytes;
        bool key;
    };
    uint64_t frames = 0;
    uint64_t keyFrames = 0;
    int64_t firstKeyNs = -1; // arrival of the last packet of the first whole key frame
    bool record = false;
    std::vector<Recorded> recorded; // whole frames from the first key frame on
    // Frames sent with their PES header: the capture time its private area
    // carries to the arrival of the frame's last packet, in ms.
    std::vector<double> latencyMs;

    void packet(const uint8_t* payload, size_t n, bool marker, bool gap, int64_t at)
    {
        if (!open_) {
            open_ = true;
            whole_ = afterMarker_ || (n >= 3 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1);
            vopType_ = -1;
            building_.clear();
            captureNs_ = captureTime(payload, n);
        }
        if (gap)
            whole_ = false;
        if (vopType_ < 0)
            vopType_ = vopCodingType(payload, n);
        if (record)
            building_.insert(building_.end(), payload, payload + n);
        if (!marker)
            return;
        ++frames;
        bool key = whole_ && vopType_ == 0;
        if (key) {
            ++keyFrames;
            if (firstKeyNs < 0)
                firstKeyNs = at;
        }
        if (record && whole_ && (key || !recorded.empty()))
            recorded.push_back({building_, key});
        if (whole_ && captureNs_ > 0)
            latencyMs.push_back(double(at - captureNs_) / kMs);
        open_ = false;
        afterMarker_ = true;
    }

private:
    // The capture time (wall clock, ns) of a frame that starts with the
    // device's video PES header; 0 for any other start.
    static int64_t captureTime(const uint8_t* p, size_t n)
    {
        if (n < media::kPesHeaderSize || p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != media::kStreamMpeg4)
            return 0;
        tag_FramePrivateData header;
        std::memcpy(&header, p + media::kPrivateAreaOffset, sizeof header);
        return int64_t(uint32_t(header.seconds)) * 1000000000 + int64_t(uint32_t(header.microseconds)) * 1000;
    }

    bool open_ = false;
    bool whole_ = false;
    bool afterMarker_ = false;
    int vopType_ = -1;
    int64_t captureNs_ = 0;
    std::vector<uint8_t> building_;
};

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string header(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// Parses the head of an RTSP message (status line or request line and
// headers) into reply; the first line goes to firstLine.
void parseHead(const std::string& head, Reply& reply, std::string& firstLine)
{
    std::istringstream in(head);
    std::getline(in, firstLine);
    firstLine = trim(firstLine);
    if (firstLine.rfind("RTSP/", 0) == 0) {
        size_t sp = firstLine.find(' ');
        reply.status = sp == std::string::npos ? 0 : std::atoi(firstLine.c_str() + sp + 1);
    }
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon != std::string::npos)
            reply.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
}

// The value of name=value in a Transport header, or "".
std::string transportParameter(const std::string& transport, const std::string& name)
{
    size_t at = transport.find(name + "=");
    if (at == std::string::npos)
        return "";
    at += name.size() + 1;
    return transport.substr(at, transport.find(';', at) - at);
}

// A UDP socket bound on 127.0.0.1:port (0: any), non-blocking, with a large
// receive buffer and kernel receive time stamps; -1 on failure.
int openUdp(uint16_t port)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    int size = 4 << 20;
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    return s;
}

uint16_t localPort(int s)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    return getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0 ? ntohs(a.sin_port) : 0;
}

// One viewer: DESCRIBE, SETUP of both tracks (the control URLs of the SDP),
// PLAY, then it receives until told to stop and sends TEARDOWN. Its results
// are read after its thread has ended; keyFrameSeen and ended may be read
// while it runs.
class Viewer {
public:
    // withPes: asks, as the device's own viewer does, for video frames with
    // their PES header, whose private area carries the capture time.
    Viewer(int port, Transport transport, bool withPes = false)
        : port_(port),
          transport_(transport),
          userAgent_(withPes ? "rtsp_bench (Nuvra)" : "rtsp_bench")
    {
    }
    ~Viewer() { closeAll(); }
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    void recordFrames() { video.record = true; }

    void run(const std::atomic<bool>& stop)
    {
        // A busy server (sessions of the previous run still closing) may refuse at first.
        for (int attempt = 0; attempt < 5 && !stop; ++attempt) {
            failure.clear();
            if (startPlaying())
                break;
            closeAll();
            std::this_thread::sleep_for(300ms);
        }
        if (!playing_) {
            ended = true;
            return;
        }
        while (!stop && !closed_)
            pump(50, nullptr);
        if (closed_)
            failure = "the server closed the connection";
        Reply reply;
        if (!closed_)
            request("TEARDOWN", aggregateUrl_, "", reply, 2000);
        closeAll();
        ended = true;
    }

    bool played() const { return playing_ && failure.empty(); }
    // PLAY sent to the first whole key frame, in ms; -1 when none came.
    double firstKeyFrameMs() const { return video.firstKeyNs < 0 ? -1 : double(video.firstKeyNs - playSentNs_) / kMs; }

    std::atomic<bool> keyFrameSeen{false};
    std::atomic<bool> loopRecorded{false}; // recording: more than kRecordPictures, ending with a key frame
    std::atomic<bool> ended{false};
    std::atomic<bool> playAnswered{false};
    std::string failure;
    std::string trace; // the transports asked for and granted, for failure reports
    VideoFrames video;
    SequenceCount sequences[2];                    // video, audio
    std::vector<std::vector<uint8_t>> audioFrames; // recorded audio payloads

private:
    // Connects, sets up both tracks and plays; false with failure set.
    bool startPlaying()
    {
        sock_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (sock_ < 0 || connect(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return fail("cannot connect");
        fcntl(sock_, F_SETFL, O_NONBLOCK);
        int on = 1;
        setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

        const std::string streamUrl = local("/" + std::string(kStreamName));
        Reply reply;
        if (!request("DESCRIBE", streamUrl, "Accept: application/sdp\r\n", reply, 5000) || reply.status != 200)
            return fail("DESCRIBE answered " + std::to_string(reply.status));
        std::string base = reply.header("content-base");
        if (base.empty())
            base = reply.header("content-location");
        if (base.empty())
            base = streamUrl;
        std::string trackUrl[2], sessionControl = "*";
        int media = -1;
        std::istringstream sdp(reply.body);
        std::string line;
        while (std::getline(sdp, line)) {
            line = trim(line);
            if (line.rfind("m=video", 0) == 0)
                media = 0;
            else if (line.rfind("m=audio", 0) == 0)
                media = 1;
            else if (line.rfind("m=", 0) == 0)
                media = 2;
            else if (line.rfind("a=control:", 0) == 0) {
                std::string control = line.substr(10);
                if (media < 0)
                    sessionControl = control;
                else if (media < 2)
                    trackUrl[media] = resolve(base, control);
            }
        }
        if (trackUrl[0].empty() || trackUrl[1].empty())
            return fail("the SDP lacks a video or audio control URL");
        aggregateUrl_ = sessionControl == "*" ? local(pathOf(base)) : resolve(base, sessionControl);

        for (int t = 0; t < 2; ++t) {
            std::string transport;
            if (transport_ == Transport::Tcp) {
                transport =
                    "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(2 * t) + "-" + std::to_string(2 * t + 1);
            } else {
                if (!openUdpPair(t))
                    return fail("no UDP port pair");
                uint16_t p = localPort(udp_[t][0]);
                transport = "RTP/AVP;unicast;client_port=" + std::to_string(p) + "-" + std::to_string(p + 1);
            }
            if (!request("SETUP", trackUrl[t], "Transport: " + transport + "\r\n", reply, 5000) || reply.status != 200)
                return fail("SETUP answered " + std::to_string(reply.status));
            trace += " [" + transport + " -> " + reply.header("transport") + "]";
            session_ = reply.header("session");
            session_ = session_.substr(0, session_.find(';'));
            if (transport_ == Transport::Tcp) {
                std::string channels = transportParameter(reply.header("transport"), "interleaved");
                channel_[t] = channels.empty() ? 2 * t : std::atoi(channels.c_str());
            }
        }
        playSentNs_ = nowNs();
        if (!request("PLAY", aggregateUrl_, "Range: npt=0.000-\r\n", reply, 5000) || reply.status != 200)
            return fail("PLAY answered " + std::to_string(reply.status));
        playing_ = true;
        playAnswered = true;
        return true;
    }

    bool fail(const std::string& why)
    {
        failure = why;
        return false;
    }

    std::string local(const std::string& path) const { return "rtsp://127.0.0.1:" + std::to_string(port_) + path; }

    // The path of an rtsp:// URL ("/" when it has none).
    static std::string pathOf(const std::string& url)
    {
        size_t scheme = url.find("://");
        size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
        return path == std::string::npos ? "/" : url.substr(path);
    }

    // A control URL resolved against the base, always addressed to this
    // viewer's server on 127.0.0.1 (the server may name another address).
    std::string resolve(const std::string& base, const std::string& control) const
    {
        if (control.rfind("rtsp://", 0) == 0)
            return local(pathOf(control));
        std::string path = pathOf(base);
        if (path.empty() || path.back() != '/')
            path += '/';
        return local(path + control);
    }

    bool openUdpPair(int t)
    {
        for (int i = 0; i < 32; ++i) {
            int s = openUdp(0);
            uint16_t p = s >= 0 ? localPort(s) : 0;
            int partner = p != 0 && p % 2 == 0 && p < 65534 ? openUdp(uint16_t(p + 1)) : -1;
            if (partner >= 0) {
                udp_[t][0] = s;
                udp_[t][1] = partner;
                return true;
            }
            if (s >= 0)
                close(s);
        }
        return false;
    }

    bool sendText(const std::string& text)
    {
        size_t sent = 0;
        for (int i = 0; i < 100 && sent < text.size(); ++i) {
            ssize_t n = send(sock_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            pollfd p{sock_, POLLOUT, 0};
            poll(&p, 1, 20);
        }
        return sent == text.size();
    }

    // Sends a request and waits for its reply (media keeps flowing meanwhile).
    bool request(const std::string& method, const std::string& url, const std::string& headers, Reply& reply,
                 int timeoutMs)
    {
        std::string text = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) +
            "\r\nUser-Agent: " + userAgent_ + "\r\n";
        if (!session_.empty())
            text += "Session: " + session_ + "\r\n";
        text += headers + "\r\n";
        reply = Reply();
        if (!sendText(text))
            return false;
        bool got = false;
        const int64_t deadline = nowNs() + int64_t(timeoutMs) * kMs;
        while (!got && !closed_ && nowNs() < deadline)
            pump(20, &got, &reply);
        return got;
    }

    // One round: waits up to timeoutMs for the RTSP connection or the UDP
    // sockets and handles what they brought. A reply goes to *reply.
    void pump(int timeoutMs, bool* got, Reply* reply = nullptr)
    {
        pollfd fds[5] = {{sock_, POLLIN, 0}};
        int n = 1;
        for (int t = 0; t < 2; ++t)
            for (int k = 0; k < 2; ++k)
                if (udp_[t][k] >= 0)
                    fds[n++] = {udp_[t][k], POLLIN, 0};
        if (poll(fds, nfds_t(n), timeoutMs) <= 0)
            return;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[65536];
            ssize_t r = recv(sock_, buf, sizeof buf, 0);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                closed_ = true;
            } else if (r > 0) {
                in_.append(buf, size_t(r));
                parseConnection(nowNs(), got, reply);
            }
        }
        for (int i = 1; i < n; ++i)
            if (fds[i].revents & POLLIN)
                drainUdp(fds[i].fd);
    }

    void drainUdp(int fd)
    {
        int track = fd == udp_[0][0] ? 0 : fd == udp_[1][0] ? 1 : -1;
        uint8_t buf[65536];
        for (int i = 0; i < 256; ++i) {
            iovec iov{buf, sizeof buf};
            alignas(cmsghdr) char control[128];
            msghdr m{};
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            ssize_t r = recvmsg(fd, &m, 0);
            if (r < 0)
                return;
            int64_t at = nowNs();
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts;
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    at = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
                }
            }
            if (track >= 0)
                onRtp(track, buf, size_t(r), at);
        }
    }

    // Handles what the RTSP connection brought: interleaved packets, replies,
    // and requests of the server (answered 200).
    void parseConnection(int64_t at, bool* got, Reply* reply)
    {
        size_t pos = 0;
        while (pos < in_.size()) {
            if (in_[pos] == '$') {
                if (in_.size() - pos < 4)
                    break;
                size_t length = size_t(uint8_t(in_[pos + 2])) << 8 | uint8_t(in_[pos + 3]);
                if (in_.size() - pos < 4 + length)
                    break;
                int channel = uint8_t(in_[pos + 1]);
                const uint8_t* packet = reinterpret_cast<const uint8_t*>(in_.data() + pos + 4);
                if (channel == channel_[0])
                    onRtp(0, packet, length, at);
                else if (channel == channel_[1])
                    onRtp(1, packet, length, at);
                pos += 4 + length;
                continue;
            }
            size_t end = in_.find("\r\n\r\n", pos);
            if (end == std::string::npos)
                break;
            Reply message;
            std::string firstLine;
            parseHead(in_.substr(pos, end - pos), message, firstLine);
            size_t bodyLength = size_t(std::atol(message.header("content-length").c_str()));
            if (in_.size() < end + 4 + bodyLength)
                break;
            message.body = in_.substr(end + 4, bodyLength);
            pos = end + 4 + bodyLength;
            if (firstLine.rfind("RTSP/", 0) == 0) {
                if (reply != nullptr && got != nullptr && !*got) {
                    *reply = message;
                    *got = true;
                }
            } else {
                sendText("RTSP/1.0 200 OK\r\nCSeq: " + message.header("cseq") + "\r\n\r\n");
            }
        }
        in_.erase(0, pos);
    }

    void onRtp(int track, const uint8_t* p, size_t n, int64_t at)
    {
        if (n < 12 || (p[0] >> 6) != 2)
            return;
        size_t header = 12 + 4 * size_t(p[0] & 0x0F);
        if ((p[0] & 0x10) && n >= header + 4)
            header += 4 + 4 * (size_t(p[header + 2]) << 8 | p[header + 3]);
        size_t end = n;
        if ((p[0] & 0x20) && n > 0)
            end -= std::min<size_t>(p[n - 1], n);
        if (header > end)
            return;
        bool marker = (p[1] & 0x80) != 0;
        bool gap = sequences[track].count(uint16_t(p[2] << 8 | p[3]));
        if (track == 0) {
            video.packet(p + header, end - header, marker, gap, at);
            if (video.keyFrames > 0)
                keyFrameSeen = true;
            const auto& recorded = video.recorded;
            if (recorded.size() > size_t(kRecordPictures) && recorded.back().key)
                loopRecorded = true;
        } else if (video.record) {
            audioFrames.emplace_back(p + header, p + end);
        }
    }

    void closeAll()
    {
        if (sock_ >= 0)
            close(sock_);
        sock_ = -1;
        for (auto& pair : udp_)
            for (int& s : pair) {
                if (s >= 0)
                    close(s);
                s = -1;
            }
        in_.clear();
        session_.clear();
        closed_ = false;
    }

    const int port_;
    const Transport transport_;
    const std::string userAgent_;
    int sock_ = -1;
    int udp_[2][2] = {{-1, -1}, {-1, -1}};
    int channel_[2] = {0, 2};
    int cseq_ = 0;
    std::string session_;
    std::string aggregateUrl_;
    std::string in_;
    bool closed_ = false;
    bool playing_ = false;
    int64_t playSentNs_ = 0;
};

// ---------------------------------------------------------------- servers

// The sum over all threads of a process of what perThread reads from the
// thread's folder under /proc/PID/task, or -1 when the process is gone.
template <typename PerThread>
int64_t sumOverThreads(pid_t pid, PerThread perThread)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return -1;
    int64_t total = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            total += perThread(dir + "/" + e->d_name);
    closedir(d);
    return total;
}

// On-CPU time of all threads of a process so far in ns (the scheduler's
// exact figure; utime+stime of /proc/PID/stat counts in 10 ms ticks), or -1.
// Every thread of both servers lives through a whole measuring window.
int64_t processCpuNs(pid_t pid)
{
    return sumOverThreads(pid, [](const std::string& thread) {
        std::ifstream in(thread + "/schedstat");
        int64_t ns = 0;
        return in >> ns ? ns : 0;
    });
}

// Context switches (voluntary and not) of all threads of a process so far, or -1.
int64_t processContextSwitches(pid_t pid)
{
    return sumOverThreads(pid, [](const std::string& thread) {
        std::ifstream in(thread + "/status");
        std::string line;
        int64_t switches = 0;
        while (std::getline(in, line))
            if (line.find("ctxt_switches:") != std::string::npos)
                switches += std::atoll(line.c_str() + line.find(':') + 1);
        return switches;
    });
}

// VmRSS of a process in KiB, or -1.
long residentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

bool alive(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

struct Server {
    const char* name;
    int port;
    pid_t pid = -1;
    std::vector<pid_t> helpers;      // vcodecd, ctlhub: shown to be outside the per-viewer path
    bool carriesCaptureTime = false; // the device: its viewers ask for the PES header
};

// CPU shares (cores) of the server and its helpers over a window.
struct Usage {
    double server = 0;
    double switchesPerSecond = 0; // the server's context switches
    std::vector<double> helpers;
    long rssKiB = -1;
};

Usage measureWindow(const Server& s, int ms)
{
    std::vector<int64_t> before;
    for (pid_t p : s.helpers)
        before.push_back(processCpuNs(p));
    int64_t start = nowNs();
    int64_t cpu0 = processCpuNs(s.pid);
    int64_t switches0 = processContextSwitches(s.pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    int64_t cpu1 = processCpuNs(s.pid);
    int64_t switches1 = processContextSwitches(s.pid);
    double elapsed = double(nowNs() - start);
    Usage u;
    u.server = double(cpu1 - cpu0) / elapsed;
    u.switchesPerSecond = double(switches1 - switches0) * 1e9 / elapsed;
    for (size_t i = 0; i < s.helpers.size(); ++i)
        u.helpers.push_back(double(processCpuNs(s.helpers[i]) - before[i]) / elapsed);
    u.rssKiB = residentKiB(s.pid);
    return u;
}

struct RunResult {
    bool ok = false;
    std::string failure;
    Usage usage;
    uint64_t gaps = 0;
    std::vector<double> firstKeyMs;
    std::vector<double> latencyMs; // capture to arrival, every frame of every viewer
};

// Plays `viewers` viewers at once, waits for their first key frames, measures
// one window, tears them down.
RunResult playRun(const Server& s, Transport transport, int viewers, int windowMs)
{
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<Viewer>> vs;
    std::vector<std::thread> threads;
    for (int i = 0; i < viewers; ++i) {
        vs.push_back(std::make_unique<Viewer>(s.port, transport, s.carriesCaptureTime));
        Viewer* v = vs.back().get();
        threads.emplace_back([&stop, v] { v->run(stop); });
        // One after the other: each joins a stream that is already flowing.
        testsupport::eventually([v] { return v->playAnswered || v->ended; }, 15s);
    }
    bool started = testsupport::eventually(
        [&] { return std::all_of(vs.begin(), vs.end(), [](const auto& v) { return v->keyFrameSeen || v->ended; }); },
        15s);
    RunResult r;
    if (started && std::none_of(vs.begin(), vs.end(), [](const auto& v) { return v->ended.load(); })) {
        std::this_thread::sleep_for(500ms);
        r.usage = measureWindow(s, windowMs);
    }
    stop = true;
    for (std::thread& t : threads)
        t.join();
    r.ok = started;
    for (const auto& v : vs) {
        r.gaps += v->sequences[0].gaps + v->sequences[1].gaps;
        if (!v->played() || v->video.keyFrames == 0 || v->sequences[1].packets == 0) {
            r.ok = false;
            r.failure = !v->failure.empty()
                ? v->failure
                : "a viewer received " + std::to_string(v->sequences[0].packets) + " video packets, " +
                    std::to_string(v->video.frames) + " pictures (" + std::to_string(v->video.keyFrames) +
                    " whole key frames) and " + std::to_string(v->sequences[1].packets) + " audio packets" + v->trace;
        }
        if (v->firstKeyFrameMs() >= 0)
            r.firstKeyMs.push_back(v->firstKeyFrameMs());
        r.latencyMs.insert(r.latencyMs.end(), v->video.latencyMs.begin(), v->video.latencyMs.end());
    }
    if (!alive(s.pid)) {
        r.ok = false;
        r.failure = std::string(s.name) + " has ended";
    }
    return r;
}

// ---------------------------------------------------------------- set-up

// The device of the build tree in its own root: vcodecd, ctlhub, mediasrv, with frames flowing.
bool startDevice(testsupport::DeviceUnderTest& device)
{
    if (!device.start({"vcodecd", "ctlhub", "mediasrv"}) ||
        !testsupport::eventually([] { return listening(kDevicePort); }, 15s)) {
        std::fprintf(stderr, "rtsp_bench: mediasrv does not serve RTSP: %s\n", device.failure().c_str());
        return false;
    }
    // The capture thread marks the encoder started once frames flow.
    if (!device.waitLive("additional", "isencodestart", "1", 15s)) {
        std::fprintf(stderr, "rtsp_bench: the device's capture receives no frames\n");
        return false;
    }
    return true;
}

void writeFrames(const std::string& path, const std::vector<std::vector<uint8_t>>& frames)
{
    std::ofstream out(path, std::ios::binary);
    for (const auto& f : frames) {
        uint8_t head[4] = {uint8_t(f.size() >> 24), uint8_t(f.size() >> 16), uint8_t(f.size() >> 8), uint8_t(f.size())};
        out.write(reinterpret_cast<const char*>(head), 4);
        out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    }
}

// What the peer is fed: a recording of the device's stream.
struct Recording {
    size_t pictures = 0, longestKeyGap = 0, audioPacketBytes = 0;
    double kbitPerSecond = 0;
};

// Records the device's stream over interleaved TCP: whole video frames from
// a key frame up to (not including) a key frame at least kRecordPictures
// later, so that the loop restarts cleanly; and the audio payloads of the
// same time. Writes the peer's frames files; false when the recording failed.
bool recordDeviceStream(const std::string& dir, Recording& rec)
{
    const auto start = std::chrono::steady_clock::now();
    Viewer v(kDevicePort, Transport::Tcp);
    v.recordFrames();
    std::atomic<bool> stop{false};
    std::thread t([&] { v.run(stop); });
    // Pictures arrive at 30 a second: the loop is complete within a few seconds.
    testsupport::eventually([&] { return v.ended || v.loopRecorded; },
                            std::chrono::seconds(kRecordPictures / kPicturesPerSecond + 10));
    stop = true;
    t.join();
    std::vector<std::vector<uint8_t>> video;
    for (const auto& f : v.video.recorded)
        video.push_back(f.bytes);
    size_t end = video.size();
    while (end > 0 && !v.video.recorded[end - 1].key)
        --end;
    if (end > 0)
        --end; // the closing key frame starts the next loop
    if (end < size_t(kRecordPictures) || v.sequences[0].gaps != 0 || v.audioFrames.empty()) {
        std::fprintf(stderr,
                     "rtsp_bench: recording the device's stream failed: %s%zu whole pictures from a key frame on"
                     " in %lld ms, %" PRIu64 " video packets, %" PRIu64 " missed, %zu audio packets\n",
                     v.failure.empty() ? "" : (v.failure + "; ").c_str(), end,
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                             .count()),
                     v.sequences[0].packets, v.sequences[0].gaps, v.audioFrames.size());
        return false;
    }
    video.resize(end);
    size_t bytes = 0, sinceKey = 0;
    for (size_t i = 0; i < end; ++i) {
        bytes += video[i].size();
        if (v.video.recorded[i].key)
            sinceKey = 0;
        rec.longestKeyGap = std::max(rec.longestKeyGap, ++sinceKey);
    }
    rec.pictures = end;
    rec.kbitPerSecond = 8.0 * double(bytes) * kPicturesPerSecond / double(end) / 1000;
    rec.audioPacketBytes = v.audioFrames.front().size();
    writeFrames(dir + "/video.frames", video);
    writeFrames(dir + "/audio.frames", v.audioFrames);
    return true;
}

// ---------------------------------------------------------------- report

// The median idle usage of each process over windows.
Usage medianUsage(const std::vector<Usage>& windows)
{
    Usage m;
    std::vector<double> server, switches;
    std::vector<std::vector<double>> helpers(windows.empty() ? 0 : windows.front().helpers.size());
    for (const Usage& u : windows) {
        server.push_back(u.server);
        switches.push_back(u.switchesPerSecond);
        for (size_t i = 0; i < helpers.size(); ++i)
            helpers[i].push_back(u.helpers[i]);
    }
    m.server = bench::median(server);
    m.switchesPerSecond = bench::median(switches);
    for (const auto& h : helpers)
        m.helpers.push_back(bench::median(h));
    return m;
}

struct Row {
    std::vector<RunResult> runs;
    double cpuPerViewer = -1;      // cores
    double switchesPerViewer = -1; // the server's context switches a second
    std::vector<double> helperPerViewer;
    double rssMiB = -1;
    double gapsMedian = -1;
    uint64_t gapsWorst = 0;
    double firstKeyMedian = -1, firstKeyWorst = -1;
    double latencyMedian = -1, latencyWorst = -1;

    void summarise(const Usage& idle, int viewers)
    {
        std::vector<double> cpu, switches, rss, gaps, firstKey, latency;
        std::vector<std::vector<double>> helpers(idle.helpers.size());
        for (const RunResult& r : runs) {
            cpu.push_back((r.usage.server - idle.server) / viewers);
            switches.push_back((r.usage.switchesPerSecond - idle.switchesPerSecond) / viewers);
            for (size_t i = 0; i < helpers.size(); ++i)
                helpers[i].push_back((r.usage.helpers.at(i) - idle.helpers[i]) / viewers);
            rss.push_back(double(r.usage.rssKiB) / 1024);
            gaps.push_back(double(r.gaps));
            gapsWorst = std::max(gapsWorst, r.gaps);
            firstKey.insert(firstKey.end(), r.firstKeyMs.begin(), r.firstKeyMs.end());
            latency.insert(latency.end(), r.latencyMs.begin(), r.latencyMs.end());
        }
        cpuPerViewer = bench::median(cpu);
        switchesPerViewer = bench::median(switches);
        for (const auto& h : helpers)
            helperPerViewer.push_back(bench::median(h));
        rssMiB = bench::median(rss);
        gapsMedian = bench::median(gaps);
        firstKeyMedian = bench::median(firstKey);
        firstKeyWorst = firstKey.empty() ? -1 : *std::max_element(firstKey.begin(), firstKey.end());
        latencyMedian = bench::median(latency);
        latencyWorst = latency.empty() ? -1 : *std::max_element(latency.begin(), latency.end());
    }
};

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

void printRow(Transport transport, int viewers, const char* server, const Row& row, const Row* reference)
{
    if (row.runs.empty()) {
        std::printf("%-4s %7d %-6s | no run succeeded\n", transportName(transport), viewers, server);
        return;
    }
    char cpu[64], gaps[64], first[64], latency[64] = "-";
    if (reference != nullptr && !reference->runs.empty())
        std::snprintf(cpu, sizeof cpu, "%6.3f (<= gst %.3f) %s", 100 * row.cpuPerViewer, 100 * reference->cpuPerViewer,
                      verdict(row.cpuPerViewer <= reference->cpuPerViewer));
    else if (reference != nullptr)
        std::snprintf(cpu, sizeof cpu, "%6.3f (no gst row)", 100 * row.cpuPerViewer);
    else
        std::snprintf(cpu, sizeof cpu, "%6.3f (reference)", 100 * row.cpuPerViewer);
    std::snprintf(gaps, sizeof gaps, "%.0f (worst %" PRIu64 ") %s", row.gapsMedian, row.gapsWorst,
                  verdict(row.gapsWorst == 0));
    std::snprintf(first, sizeof first, "%4.0f / %4.0f (<= %.0f) %s", row.firstKeyMedian, row.firstKeyWorst,
                  kFirstFrameTargetMs, verdict(row.firstKeyWorst >= 0 && row.firstKeyWorst <= kFirstFrameTargetMs));
    if (row.latencyWorst >= 0)
        std::snprintf(latency, sizeof latency, "%3.0f / %3.0f (< %.0f) %s", row.latencyMedian, row.latencyWorst,
                      kLatencyTargetMs, verdict(row.latencyWorst < kLatencyTargetMs));
    std::printf("%-4s %7d %-6s | %-27s | %6.0f | %7.1f | %-17s | %-27s | %s\n", transportName(transport), viewers,
                server, cpu, row.switchesPerViewer, row.rssMiB, gaps, first, latency);
}

} // namespace

// Holds `viewers` viewers on the device alone for a profiler: prints
// mediasrv's pid, plays for `seconds`, then prints its cost per viewer.
int holdDevice(testsupport::DeviceUnderTest& device, Transport transport, int viewers, int seconds)
{
    Server server{"device", kDevicePort, device.pid("mediasrv"), {}, true};
    Usage idle = measureWindow(server, 2000);
    std::printf("mediasrv pid %d, idle %.2f %% and %.0f context switches/s; %d %s viewers for %d s\n", int(server.pid),
                100 * idle.server, idle.switchesPerSecond, viewers, transportName(transport), seconds);
    std::fflush(stdout);
    RunResult r = playRun(server, transport, viewers, seconds * 1000);
    if (!r.ok) {
        std::fprintf(stderr, "rtsp_bench: %s\n", r.failure.c_str());
        return 1;
    }
    std::printf("per viewer: %.3f %% of a core, %.1f context switches/s; %" PRIu64
                " RTP gaps; capture to viewer %.0f ms median, %.0f ms worst\n",
                100 * (r.usage.server - idle.server) / viewers,
                (r.usage.switchesPerSecond - idle.switchesPerSecond) / viewers, r.gaps, bench::median(r.latencyMs),
                r.latencyMs.empty() ? -1 : *std::max_element(r.latencyMs.begin(), r.latencyMs.end()));
    return 0;
}

// What the per-viewer structure costs before anything is sent: every device
// viewer has three threads woken once per frame or audio packet (the video
// copier, the video sender, the audio sender).
constexpr int kWakeUpsPerViewer = 2 * kPicturesPerSecond + 25; // 25 audio packets a second

// CPU time one wake-up of a sleeping thread costs on this machine, in us: a
// thread asleep for 10 ms (a timer wake-up) wakes a second one, which wakes it
// back; both threads' CPU time over three wake-ups a round. Median of 3 x 200.
double wakeUpCostUs()
{
    constexpr int kRounds = 200;
    std::vector<double> samples;
    for (int sample = 0; sample < 3; ++sample) {
        std::mutex mutex;
        EventCount changed;
        int turn = 0; // 1: the partner's move
        std::atomic<int64_t> partnerCpuNs{0};
        auto threadCpuNs = [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
        };
        std::thread partner([&] {
            const int64_t start = threadCpuNs();
            for (int i = 0; i < kRounds; ++i) {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return turn == 1; });
                turn = 0;
                lock.unlock();
                changed.notify();
            }
            partnerCpuNs = threadCpuNs() - start;
        });
        const int64_t start = threadCpuNs();
        for (int i = 0; i < kRounds; ++i) {
            std::this_thread::sleep_for(10ms);
            std::unique_lock<std::mutex> lock(mutex);
            turn = 1;
            lock.unlock();
            changed.notify();
            lock.lock();
            changed.wait(lock, [&] { return turn == 0; });
        }
        const int64_t own = threadCpuNs() - start;
        partner.join();
        samples.push_back(double(own + partnerCpuNs.load()) / 1000.0 / (3 * kRounds));
    }
    return bench::median(samples);
}

int main(int argc, char** argv)
{
    bool quick = argc == 2 && std::strcmp(argv[1], "--quick") == 0;
    bool hold = argc == 5 && std::strcmp(argv[1], "--hold") == 0 &&
        (std::strcmp(argv[2], "udp") == 0 || std::strcmp(argv[2], "tcp") == 0) && std::atoi(argv[3]) > 0 &&
        std::atoi(argv[4]) > 0;
    if (!hold && (argc > 2 || (argc == 2 && !quick))) {
        std::fprintf(stderr, "usage: rtsp_bench [--quick]\n       rtsp_bench --hold udp|tcp VIEWERS SECONDS\n");
        return 2;
    }
    if (!bench::enterOwnNamespaces(argv, bench::Namespaces::IpcAndNetwork))
        return 1;
    // Loopback only, multicast routed to it like the tests' namespaces (the
    // device's multicast sender joins its group at start-up).
    testsupport::runChild({"/bin/ip", "link", "set", "lo", "up", "multicast", "on"}, 10s);
    testsupport::runChild({"/bin/ip", "route", "add", "224.0.0.0/4", "dev", "lo"}, 10s);
    const Plan& plan = quick ? kQuickPlan : kFullPlan;
    const fs::path build = buildDir();
    const Transport transports[] = {Transport::Udp, Transport::Tcp};

    testsupport::DeviceUnderTest device({{"rtsp", "rtspport", std::to_string(kDevicePort)},
                                         {"video", "maxframe", "5"}, // 29.97 pictures a second
                                         {"video", "keyinterval", std::to_string(kKeyInterval)}});
    const std::string peerDir = device.root.file("/peer");
    fs::create_directories(peerDir);
    Server servers[2] = {{"device", kDevicePort, -1, {}, true}, {"gst", kPeerPort, -1, {}, false}};
    testsupport::ChildProcess peer;
    Recording rec;
    bool ok = false;
    if (hold) {
        if (!startDevice(device))
            return 1;
        return holdDevice(device, std::strcmp(argv[2], "udp") == 0 ? Transport::Udp : Transport::Tcp,
                          std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (startDevice(device) && recordDeviceStream(peerDir, rec)) {
        servers[0].pid = device.pid("mediasrv");
        servers[0].helpers = {device.pid("vcodecd"), device.pid("ctlhub")};
        ok = true;
    }
    // Starts (or starts again) the gst peer on the recording.
    auto startPeer = [&] {
        if (peer.running())
            peer.stop();
        testsupport::ChildOptions inPeerDir;
        inPeerDir.workDir = peerDir;
        inPeerDir.logFile = device.root.file("/var/log/gst_rtsp_peer.log");
        peer.start({(build / "bench/gst_rtsp_peer").string(), std::to_string(kPeerPort), peerDir + "/video.frames",
                    peerDir + "/audio.frames"},
                   inPeerDir);
        servers[1].pid = peer.pid();
        bool up =
            testsupport::eventually([&] { return listening(kPeerPort) || !peer.running(); }, 15s) && peer.running();
        if (!up)
            std::fprintf(stderr, "rtsp_bench: gst_rtsp_peer did not start: %s\n", device.log("gst_rtsp_peer").c_str());
        return up;
    };
    ok = ok && startPeer();

    // Now and then a gst_rtsp_peer sends UDP viewers nothing at all, from its
    // start on, while it serves TCP viewers: a failed gst run is repeated, at
    // most twice, each time with a fresh peer, and reported; a gst run that
    // still fails is left out of its row. Only a failed device run ends the
    // benchmark.
    constexpr int kPeerAttempts = 3;
    std::vector<std::string> peerRepeats;
    auto run = [&](int s, Transport transport, int viewers, int windowMs) {
        RunResult result;
        for (int attempt = 0; attempt < (s == 1 ? kPeerAttempts : 1); ++attempt) {
            if (attempt > 0) {
                peerRepeats.push_back(std::string(transportName(transport)) + ", " + std::to_string(viewers) +
                                      " viewers: " + result.failure);
                if (!startPeer())
                    break;
            }
            result = playRun(servers[s], transport, viewers, windowMs);
            std::this_thread::sleep_for(300ms); // the servers close the sessions
            if (result.ok)
                break;
        }
        if (!result.ok) {
            std::fprintf(stderr, "rtsp_bench: %s, %s, %d viewers: %s\n", servers[s].name, transportName(transport),
                         viewers, result.failure.c_str());
            if (s == 1)
                peerRepeats.push_back(std::string(transportName(transport)) + ", " + std::to_string(viewers) +
                                      " viewers, left out: " + result.failure);
            else
                ok = false;
        }
        return result;
    };

    // A first viewer over each transport brings each server into the state it
    // keeps between viewers (gst's shared pipeline keeps running after its
    // first viewer has left); the idle windows come after it.
    for (Transport transport : transports)
        for (int s = 0; s < 2 && ok; ++s)
            run(s, transport, 1, 100);
    Usage idle[2];
    for (int s = 0; s < 2 && ok; ++s) {
        std::vector<Usage> windows;
        for (int r = 0; r < plan.runs; ++r)
            windows.push_back(measureWindow(servers[s], plan.windowMs));
        idle[s] = medianUsage(windows);
    }

    std::map<std::tuple<int, int, int>, Row> rows; // transport, viewers, server
    for (int viewers : plan.viewers)
        for (Transport transport : transports)
            for (int r = 0; r < plan.runs && ok; ++r)
                for (int s = 0; s < 2 && ok; ++s) {
                    RunResult result = run(s, transport, viewers, plan.windowMs);
                    if (result.ok)
                        rows[{int(transport), viewers, s}].runs.push_back(result);
                }
    Usage idleAfter[2];
    for (int s = 0; s < 2 && ok; ++s)
        idleAfter[s] = measureWindow(servers[s], plan.windowMs);

    if (ok) {
        std::printf("RTSP streaming, the device's mediasrv against gst-rtsp-server (gst_rtsp_peer), on 127.0.0.1\n"
                    "stream: the device's MPEG-4 720x480, %d pictures/s, %.0f kbit/s, a key frame every %zu pictures"
                    " or fewer\n(%zu pictures recorded and looped for gst), PCMU 8 kHz in %zu-byte packets.\n",
                    kPicturesPerSecond, rec.kbitPerSecond, rec.longestKeyGap, rec.pictures, rec.audioPacketBytes);
        std::printf("%d run%s per row, %d ms windows, medians. CPU/viewer: on-CPU time of the server process while\n"
                    "the viewers play minus idle, divided by the viewers, in %% of one core. Idle: device %.2f %%,"
                    " gst %.2f %%\n(after the runs: %.2f %%, %.2f %%). RTP gaps: sequence numbers the viewers missed,"
                    " both tracks.\ncsw/v/s: the server's context switches a second while playing minus idle, per"
                    " viewer (idle: device %.0f, gst %.0f).\nFirst key frame: PLAY sent to the last packet of the"
                    " first whole I-VOP, all viewers. Latency (the device's\nviewers ask for the PES header with the"
                    " capture time): capture to the arrival of each frame's last\npacket, every whole frame of every"
                    " viewer.\n\n",
                    plan.runs, plan.runs == 1 ? "" : "s", plan.windowMs, 100 * idle[0].server, 100 * idle[1].server,
                    100 * idleAfter[0].server, 100 * idleAfter[1].server, idle[0].switchesPerSecond,
                    idle[1].switchesPerSecond);
        std::printf("%-4s %7s %-6s | %-27s | %6s | %7s | %-17s | %-27s | %s\n", "tran", "viewers", "server",
                    "CPU/viewer %core (target)", "csw/v/s", "RSS MiB", "RTP gaps (0)", "first key frame ms med/worst",
                    "latency ms med / worst");
        for (Transport transport : transports)
            for (int viewers : plan.viewers) {
                Row& dev = rows[{int(transport), viewers, 0}];
                Row& peer = rows[{int(transport), viewers, 1}];
                dev.summarise(idle[0], viewers);
                peer.summarise(idle[1], viewers);
                printRow(transport, viewers, "device", dev, &peer);
                printRow(transport, viewers, "gst", peer, nullptr);
            }
        for (const std::string& repeat : peerRepeats)
            std::printf("\ngst run repeated (%s)", repeat.c_str());
        if (!peerRepeats.empty())
            std::printf("\n");
        const double wakeUs = wakeUpCostUs();
        std::printf("\nOne wake-up of a sleeping thread costs %.1f us of CPU here (a thread asleep 10 ms wakes another,"
                    " which\nwakes it back; median of 3 x 200 rounds). A device viewer's three threads wake %d times a"
                    " second\n(video copier and sender once per picture, audio sender once per packet): %.3f %% of a"
                    " core per viewer\nbefore anything is sent.\n",
                    wakeUs, kWakeUpsPerViewer, 100 * kWakeUpsPerViewer * wakeUs / 1e6);
        const int most = plan.viewers.back();
        std::printf("\nvcodecd and ctlhub, playing minus idle, per viewer at %d viewers:", most);
        for (Transport transport : transports) {
            const Row& dev = rows[{int(transport), most, 0}];
            std::printf(" %s %.3f %% and %.3f %%%s", transportName(transport), 100 * dev.helperPerViewer.at(0),
                        100 * dev.helperPerViewer.at(1), transport == Transport::Udp ? ";" : "\n");
        }
    }

    if (!ok)
        std::fprintf(stderr, "rtsp_bench: mediasrv's log:\n%s", device.log("mediasrv").c_str());
    return ok ? 0 : 1;
}
