// The device as viewers meet it: vcodecd, ctlhub and mediasrv of the build
// tree, and real players watching at the same time. ffmpeg reads 30 s over
// UDP, over interleaved TCP and tunnelled in HTTP through the web server's
// port while GStreamer's rtspsrc reads over UDP and TCP, every one decoding
// every picture; with an admin password, Digest logins. On the multicast
// stream two players share the group, which falls silent at the last TEARDOWN.
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"
#include "raw_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::eventually;

constexpr int kHttpPort = 18280;
constexpr int kRtspPort = 8554;
constexpr int kSeconds = 30;
constexpr long kPicturesPerSecond = 30; // 29.97: `video`/`maxframe` 5 on NTSC
constexpr long kPictureBytes = 720 * 480 * 3 / 2;
constexpr double kVisibleStall = 0.2;      // seconds: a picture held longer shows as a stall
constexpr char kGroup[] = "239.127.0.100"; // `multicast`/`ipaddress` default
constexpr uint16_t kGroupVideoPort = 5556; // `multicast`/`videoport` default

// One player run: what it printed, how it ended, the pictures it decoded.
struct Reading {
    std::string name;
    int status = -1;
    std::string messages;
    std::vector<double> pts; // seconds, of each decoded picture in order
    std::vector<long> sizes;
    Clock::time_point ended;
};

// A player: the program's argument vector, and how to read its pictures
// once it has ended.
struct Player {
    std::string name;
    std::vector<std::string> argv;
    std::string picturesFile; // device path of ffmpeg's framemd5; empty: GStreamer's own output
    size_t pictures = 0;      // GStreamer: the pictures asked for
};

// framemd5: a "#tb 0: N/D" line gives the time base, then a line per
// picture: stream, dts, pts, duration, size, hash.
void readFrameMd5(const std::string& text, Reading& r)
{
    std::istringstream in(text);
    std::string line;
    double timeBase = 0;
    while (std::getline(in, line)) {
        unsigned num = 0, den = 0;
        if (std::sscanf(line.c_str(), "#tb 0: %u/%u", &num, &den) == 2 && den != 0)
            timeBase = double(num) / den;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string stream, dts, pts, duration, size;
        std::getline(fields, stream, ',');
        std::getline(fields, dts, ',');
        std::getline(fields, pts, ',');
        std::getline(fields, duration, ',');
        std::getline(fields, size, ',');
        r.pts.push_back(double(std::stol(pts)) * timeBase);
        r.sizes.push_back(std::stol(size));
    }
}

// gst-launch -v with a talking fakesink named "pictures": one line per picture
// that reached it, "... pictures: last-message = chain ... (518400 bytes, dts: ..., pts: 0:00:01.234567890, ...".
void readFakesinkLines(const std::string& text, Reading& r)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t chain = line.find(":pictures: last-message = chain");
        size_t bytes = line.find(" bytes, dts: ", chain);
        size_t pts = line.find(", pts: ", bytes);
        if (chain == std::string::npos || bytes == std::string::npos || pts == std::string::npos)
            continue;
        size_t open = line.rfind('(', bytes);
        long size = 0;
        unsigned hours = 0, minutes = 0;
        double seconds = 0;
        if (open == std::string::npos || std::sscanf(line.c_str() + open, "(%ld", &size) != 1 ||
            std::sscanf(line.c_str() + pts, ", pts: %u:%u:%lf", &hours, &minutes, &seconds) != 3)
            continue;
        r.sizes.push_back(size);
        r.pts.push_back(hours * 3600.0 + minutes * 60.0 + seconds);
    }
}

// ffmpeg's messages without the notes a healthy stream gives too:
// - after 30 s without a request the device pings with a request of its own
//   on the connection; ffmpeg answers it and prints
//   "[rtsp @ 0x...] CSeq N expected, M received.";
// - a viewer joining a group stream that already plays starts within a
//   group of pictures: "[mpeg4 @ 0x...] warning: first frame is no keyframe".
std::string withoutExpectedNotes(const std::string& messages, bool joinsRunningStream)
{
    std::istringstream in(messages);
    std::string line, kept;
    while (std::getline(in, line)) {
        bool ping = line.rfind("[rtsp @ ", 0) == 0 && line.find("] CSeq ") != std::string::npos &&
            line.find(" expected, ") != std::string::npos;
        bool midGroup = joinsRunningStream && line.rfind("[mpeg4 @ ", 0) == 0 &&
            line.find("] warning: first frame is no keyframe") != std::string::npos;
        if (!ping && !midGroup)
            kept += line + "\n";
    }
    return kept;
}

// Over TCP rtspsrc feeds both tracks from one loop and stops at once
// ("reason not-linked") when an audio packet comes before gst-launch has
// linked the video track, the only one linked here. Such a player lost a race
// inside gst-launch before its first picture, and plays again on its own.
bool lostLinkRace(const std::string& messages)
{
    return messages.find("streaming stopped, reason not-linked") != std::string::npos &&
        messages.find(":pictures: last-message = chain") == std::string::npos;
}

// gst-launch reached the end of the stream and then failed only on its own
// PAUSE: on the way down rtspsrc's PAUSE and its shutdown run in two threads,
// and the shutdown's connection flush can cut the PAUSE short, which rtspsrc
// reports as "Could not send message. (Received end-of-file)" although the
// connection is open (its TEARDOWN that follows gets its reply).
bool gstreamerPauseCutShort(const std::string& messages)
{
    const size_t end = messages.find("Got EOS from element \"pipeline0\".");
    if (end == std::string::npos || messages.rfind("ERROR: ", end) != std::string::npos)
        return false;
    std::istringstream in(messages.substr(end));
    std::string line;
    bool pauseFailed = false;
    while (std::getline(in, line)) {
        if (line.rfind("ERROR: ", 0) == 0 &&
            line != "ERROR: from element /GstPipeline:pipeline0/GstRTSPSrc:src: Could not write to resource.")
            return false;
        pauseFailed = pauseFailed || line.find("gst_rtspsrc_pause ()") != std::string::npos;
    }
    return pauseFailed;
}

// The end of a player's messages, where it says why it stopped, without
// gst-launch's line per picture and its periodic session statistics.
std::string tail(const std::string& messages)
{
    std::istringstream in(messages);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.find(": last-message = chain") == std::string::npos && line.find(": stats = ") == std::string::npos)
            kept += line + "\n";
    constexpr size_t kShown = 4000;
    return kept.size() <= kShown ? kept : "..." + kept.substr(kept.size() - kShown);
}

class LiveStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device_.start({"vcodecd", "ctlhub", "mediasrv"})) << device_.failure();
        ASSERT_TRUE(eventually([] { return listening(kRtspPort) && listening(kHttpPort); }, 10s))
            << device_.log("mediasrv");
    }

    static std::string rtspUrl(const std::string& stream = "udpstream", const std::string& credentials = "")
    {
        return "rtsp://" + credentials + "127.0.0.1:" + std::to_string(kRtspPort) + "/" + stream;
    }

    // ffmpeg decodes `seconds` of video from url over transport.
    Player ffmpeg(const std::string& name, const std::string& url, const std::string& transport, int seconds = kSeconds)
    {
        const std::string md5 = "/var/log/pictures-" + name + ".framemd5";
        unlink(device_.root.file(md5).c_str());
        return {name,
                {"/usr/bin/ffmpeg", "-nostdin", "-v", "warning", "-rtsp_transport", transport, "-i", url, "-map", "0:v",
                 "-t", std::to_string(seconds), "-fps_mode", "passthrough", "-y", "-f", "framemd5",
                 device_.root.file(md5)},
                md5};
    }

    // GStreamer's rtspsrc decodes `pictures` pictures of the video track
    // (identity ends the stream in place of the one after the last; in a live
    // pipeline a picture already on its way may still follow, and is not counted).
    static Player gstreamer(const std::string& name, const std::string& url, const std::string& protocols,
                            long pictures = kSeconds * kPicturesPerSecond)
    {
        // Pictures keep the device's RTP time stamps (buffer-mode none): in
        // its default mode rtspsrc stamps them by arrival, which a starved
        // player turns into stalls and repeated time stamps of its own.
        std::vector<std::string> argv = {
            "/usr/bin/gst-launch-1.0", "-v", "rtspsrc", "name=src", "location=" + url, "protocols=" + protocols,
            "buffer-mode=none"};
        // rtspsrc opens NAT bindings with five random 200-byte packets to the
        // server's RTP port: on a group stream that is the group itself, where
        // another player on this host would take them for video.
        if (protocols == "udp-mcast")
            argv.push_back("nat-method=none");
        argv.insert(argv.end(),
                    {"!", "application/x-rtp,media=video", "!", "decodebin", "!",
                     "video/x-raw,format=I420,width=720,height=480", "!", "identity",
                     "eos-after=" + std::to_string(pictures + 1), "!", "fakesink", "name=pictures", "silent=false"});
        return {name, argv, "", size_t(pictures)};
    }

    // Runs the players at the same time, each to its end.
    std::vector<Reading> together(const std::vector<Player>& players)
    {
        skippedBefore_ = device_.picturesSkipped();
        std::vector<Reading> readings(players.size());
        auto play = [&](size_t i) {
            Reading& r = readings[i];
            r.name = players[i].name;
            testsupport::ChildResult run = testsupport::runChild(players[i].argv, std::chrono::seconds(kSeconds + 60));
            r.status = run.status;
            r.messages = run.out + run.err;
            r.ended = Clock::now();
        };
        std::vector<std::thread> threads;
        for (size_t i = 0; i < players.size(); ++i)
            threads.emplace_back(play, i);
        for (std::thread& t : threads)
            t.join();
        for (size_t i = 0; i < players.size(); ++i)
            if (lostLinkRace(readings[i].messages))
                play(i);
        for (size_t i = 0; i < players.size(); ++i) {
            const Player& p = players[i];
            Reading& r = readings[i];
            if (p.picturesFile.empty()) {
                readFakesinkLines(r.messages, r);
                r.pts.resize(std::min(r.pts.size(), p.pictures));
                r.sizes.resize(std::min(r.sizes.size(), p.pictures));
            } else if (device_.root.exists(p.picturesFile)) {
                readFrameMd5(device_.root.readFile(p.picturesFile), r);
            }
        }
        return readings;
    }

    // At least `seconds` of whole 720x480 pictures at about 29.97 a second,
    // in order and without a visible stall; ffmpeg printed nothing beyond the
    // expected notes.
    void expectEveryPicture(const Reading& r, int seconds = kSeconds, bool joinsRunningStream = false)
    {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(r.status == 0 || gstreamerPauseCutShort(r.messages)) << tail(r.messages);
        if (r.name.rfind("ffmpeg", 0) == 0) {
            EXPECT_EQ(withoutExpectedNotes(r.messages, joinsRunningStream), "") << tail(r.messages);
        }
        // Pictures to the end of the time asked for; a chip that falls behind on
        // a busy machine skips some, which the stall check below bounds. A
        // player's time runs from the first packet of either track, and the
        // video starts at a key frame: on a busy machine ffmpeg's first picture
        // came 1.4 s after the sound's start.
        ASSERT_GE(r.pts.size(), 2u) << device_.log("mediasrv");
        EXPECT_GE(r.pts.back(), seconds - 1.0)
            << r.pts.size() << " pictures from " << r.pts.front() << " s to " << r.pts.back() << " s\n"
            << device_.log("mediasrv");
        for (long size : r.sizes)
            ASSERT_EQ(size, kPictureBytes);
        // What a viewer must never see is a stall the device caused. On a busy
        // machine the simulated chip, starved along with everything else, may
        // skip captures, and a viewer that falls behind (a starved player
        // that does not read) is moved on to a key frame: the pictures missing
        // in stalls are at most those the device's logs say were skipped.
        const long skipped = device_.picturesSkipped() - skippedBefore_;
        long missingInStalls = 0;
        std::string stalls;
        for (size_t i = 1; i < r.pts.size(); ++i) {
            double gap = r.pts[i] - r.pts[i - 1];
            ASSERT_GT(gap, 0) << "picture " << i << " of " << r.pts.size() << " out of order";
            if (gap >= kVisibleStall) {
                missingInStalls += std::lround(gap * kPicturesPerSecond) - 1;
                stalls += " picture " + std::to_string(i) + ": " + std::to_string(gap) + " s;";
            }
        }
        EXPECT_LE(missingInStalls, skipped)
            << "stalls at" << stalls << " of " << r.pts.size() << " pictures, the device skipped " << skipped;
    }

    testsupport::DeviceUnderTest device_{{{"http", "httpport", std::to_string(kHttpPort)},
                                          {"rtsp", "rtspport", std::to_string(kRtspPort)},
                                          {"video", "maxframe", "5"}, // 29.97 pictures a second
                                          {"system", "serialnumber", "Q8-00042"}}};
    long skippedBefore_ = 0; // by the time the players of together() started
};

TEST_F(LiveStream, PlayersDecodeEveryPictureOverUdpTcpAndTheHttpTunnel)
{
    const std::string tunnel = "rtsp://127.0.0.1:" + std::to_string(kHttpPort) + "/kivo-cgi/udpstream";
    for (const Reading& r :
         together({ffmpeg("ffmpeg-udp", rtspUrl(), "udp"), ffmpeg("ffmpeg-tcp", rtspUrl(), "tcp"),
                   ffmpeg("ffmpeg-http", tunnel, "http"), gstreamer("gstreamer-udp", rtspUrl(), "udp"),
                   gstreamer("gstreamer-tcp", rtspUrl(), "tcp")})) {
        expectEveryPicture(r);
    }

    // With an admin password the stream asks for a Digest login.
    device_.setLive("security", "userpass01", "Adm1nPass");
    std::vector<Reading> refused =
        together({ffmpeg("ffmpeg-refused", rtspUrl("udpstream", "admin:wrongpass@"), "tcp")});
    EXPECT_NE(refused[0].status, 0);
    EXPECT_NE(refused[0].messages.find("401"), std::string::npos) << refused[0].messages;
    EXPECT_TRUE(refused[0].pts.empty());
    const std::string login = rtspUrl("udpstream", "admin:Adm1nPass@");
    for (const Reading& r :
         together({ffmpeg("ffmpeg-udp-login", login, "udp"), ffmpeg("ffmpeg-tcp-login", login, "tcp"),
                   gstreamer("gstreamer-tcp-login", login, "tcp")})) {
        expectEveryPicture(r);
    }
}

// Datagrams arriving on the group's video port, with their arrival times.
class GroupListener {
public:
    GroupListener()
    {
        sock_ = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        setsockopt(sock_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kGroupVideoPort);
        ip_mreq join{};
        inet_pton(AF_INET, kGroup, &join.imr_multiaddr);
        ok_ = bind(sock_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
            setsockopt(sock_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
        thread_ = std::thread([this] { listen(); });
    }
    ~GroupListener()
    {
        stop_ = true;
        thread_.join();
        close(sock_);
    }
    bool ok() const { return ok_; }

    // Datagrams that arrived between from and to.
    size_t between(Clock::time_point from, Clock::time_point to)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (Clock::time_point t : arrivals_)
            n += t >= from && t < to;
        return n;
    }

private:
    void listen()
    {
        const auto deadline = Clock::now() + 120s;
        char packet[2048];
        while (!stop_ && Clock::now() < deadline) {
            pollfd p{sock_, POLLIN, 0};
            if (poll(&p, 1, 50) == 1 && recv(sock_, packet, sizeof packet, 0) > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                arrivals_.push_back(Clock::now());
            }
        }
    }

    int sock_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Clock::time_point> arrivals_;
    std::thread thread_;
};

TEST_F(LiveStream, MulticastPlaysWhileAnyViewerWatchesAndStopsAtTheLastTeardown)
{
    GroupListener group;
    ASSERT_TRUE(group.ok());
    const auto start = Clock::now();
    // GStreamer watches for five seconds, ffmpeg for twelve: the group goes
    // on after the first TEARDOWN and falls silent after the second.
    std::vector<Reading> r =
        together({gstreamer("gstreamer-multicast", rtspUrl("multicaststream"), "udp-mcast", 5 * kPicturesPerSecond),
                  ffmpeg("ffmpeg-multicast", rtspUrl("multicaststream"), "udp_multicast", 12)});
    // Whichever player plays second joins the running group stream.
    expectEveryPicture(r[0], 5, true);
    expectEveryPicture(r[1], 12, true);
    const Clock::time_point firstGone = r[0].ended, lastGone = r[1].ended;
    ASSERT_LT(firstGone + 3s, lastGone);

    EXPECT_GT(group.between(start, firstGone), 0u);
    EXPECT_GT(group.between(firstGone + 1s, lastGone - 1s), 0u) << "the group stopped with a viewer left";
    EXPECT_TRUE(eventually([&] { return group.between(Clock::now() - 2s, Clock::now()) == 0; }, 30s))
        << "the group still sends after the last TEARDOWN";
}

} // namespace
