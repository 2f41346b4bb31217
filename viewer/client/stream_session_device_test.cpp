// The stream session against the whole device (vcodecd, ctlhub, mediasrv of
// the build tree): it plays over UDP, interleaved TCP, the HTTP tunnel and
// the multicast group, with and without a password, and a test window
// decodes every video picture with libxvidcore. A relay between the session
// and the device records what the session sends.
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"
#include "raw_server.h"
#include "stream_session.h"
#include "text_search.h"

#include <gtest/gtest.h>

#include <xvid.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::eventually;
using testsupport::occurrences;

constexpr int kHttpPort = 18280;
constexpr int kRtspPort = 8554;
constexpr char kPassword[] = "Adm1nPass";

// Forwards TCP connections from its own port to the device, keeping a copy
// of everything the viewer sent.
class Relay {
public:
    // Binding with port zero lets the kernel pick a free port, which getsockname reads back.
    // Listening begins before the thread does, so a viewer may connect as soon as the constructor
    // returns.
    explicit Relay(int target) : target_(target)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        listen(listener_, 8);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // The acceptor is joined first because it is the one that adds to pipes_; after that the
    // vector can be walked without a lock. The 50 ms polls bound how long an idle thread takes to
    // notice stop_.
    ~Relay()
    {
        stop_ = true;
        acceptor_.join();
        for (std::thread& t : pipes_)
            t.join();
        close(listener_);
    }
    int port() const { return port_; }
    std::string sent()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return sent_;
    }

private:
    // Each viewer connection gets its own device connection and thread, but they share sent_,
    // which therefore holds the bytes of several connections in the order they were read. If the
    // device cannot be reached, the viewer's socket is closed and the relay goes on accepting.
    void acceptLoop()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            int viewer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            int device = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(uint16_t(target_));
            if (connect(device, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                close(viewer);
                close(device);
                continue;
            }
            pipes_.emplace_back([this, viewer, device] { pipe(viewer, device); });
        }
    }
    // Both directions, each in its own thread, so a viewer that stops
    // reading media never holds up what it sends.
    void pipe(int viewer, int device)
    {
        std::thread back([this, viewer, device] { copy(device, viewer, false); });
        copy(viewer, device, true);
        // Once the viewer's direction has ended, shutting down both sockets makes the other
        // thread's read end as well. The descriptors are closed only after the join: a closed
        // number could be given to a new connection while that thread still uses it.
        shutdown(viewer, SHUT_RDWR);
        shutdown(device, SHUT_RDWR);
        back.join();
        close(viewer);
        close(device);
    }
    void copy(int from, int to, bool keep)
    {
        char buffer[65536];
        while (!stop_) {
            pollfd p{from, POLLIN, 0};
            // A timeout goes round again, so stop_ is checked even on a silent connection.
            if (poll(&p, 1, 50) <= 0)
                continue;
            long n = read(from, buffer, sizeof buffer);
            if (n <= 0)
                break;
            // Recorded before it is forwarded, so a request the device has answered is already in
            // sent().
            if (keep) {
                std::lock_guard<std::mutex> hold(lock_);
                sent_.append(buffer, size_t(n));
            }
            // MSG_NOSIGNAL turns a closed peer into an error return; a SIGPIPE would kill the
            // whole test process.
            if (send(to, buffer, size_t(n), MSG_NOSIGNAL) != n)
                break;
        }
        // Passes the end of input on as a half-close: the receiver sees it after the last byte,
        // while its own sending direction stays open.
        shutdown(to, SHUT_WR);
    }

    int target_;
    int listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> pipes_;
    std::mutex lock_;
    std::string sent_;
};

// What the test's video window and audio player saw.
struct Received {
    struct Picture {
        int timeMs;
        uint32_t captureSeconds, captureMicroseconds;
        bool decoded;
    };
    // Guards the three vectors, which the consumer threads and the report callback fill while the
    // test reads them.
    std::mutex lock;
    std::vector<Picture> pictures;
    std::vector<std::vector<uint8_t>> audio;
    std::vector<std::pair<int, int>> reports; // callback type, value

    size_t pictureCount()
    {
        std::lock_guard<std::mutex> hold(lock);
        return pictures.size();
    }
    // A negative value matches any report of the type: reported(kReportConnectionLost) finds the
    // one that carries 0, and reported(kReportStatus, kStatusClosed) needs both to match.
    bool reported(int type, int value = -1)
    {
        std::lock_guard<std::mutex> hold(lock);
        for (auto& r : reports)
            if (r.first == type && (value < 0 || r.second == value))
                return true;
        return false;
    }
};

// A consumer thread over one of the manager's pools.
class Consumer : public IMediaRenderer {
public:
    // The body is called over and over until stop_ is set, and has to return by itself for the
    // destructor's join to end. The bodies in TestHost do so by waiting for a record for at most
    // 100 ms (video) or 500 ms (audio).
    template <typename Body>
    explicit Consumer(Body body)
        : thread_([this, body] {
              while (!stop_)
                  body();
          })
    {
    }
    ~Consumer() override
    {
        stop_ = true;
        thread_.join();
    }

private:
    // Declared before thread_, so it is initialised before the new thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Decodes MPEG-4 pictures with libxvidcore, as the control's window will.
class XvidDecoder {
public:
    XvidDecoder()
    {
        // Xvid checks the version field of each struct passed to it, so it has to be filled in
        // every time. No width or height is given at creation; the picture size comes from the
        // stream's own header.
        xvid_gbl_init_t init{};
        init.version = XVID_VERSION;
        xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
        xvid_dec_create_t create{};
        create.version = XVID_VERSION;
        xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr);
        handle_ = create.handle;
    }
    ~XvidDecoder() { xvid_decore(handle_, XVID_DEC_DESTROY, nullptr, nullptr); }

    // True when the bytes held a whole picture.
    bool decode(const uint8_t* data, int length)
    {
        // One call may consume no more than a header. For a payload that starts with a VOL header,
        // the first pass gives a negative stats.type and data moves on by the bytes used; the next
        // pass meets the picture, whose type is positive. A result of zero or less ends the loop,
        // which could not advance any more.
        while (length > 0) {
            xvid_dec_frame_t frame{};
            frame.version = XVID_VERSION;
            frame.bitstream = const_cast<uint8_t*>(data);
            frame.length = length;
            frame.output.csp = XVID_CSP_I420;
            frame.output.plane[0] = picture_.data();
            frame.output.stride[0] = kStride;
            xvid_dec_stats_t stats{};
            stats.version = XVID_VERSION;
            int used = xvid_decore(handle_, XVID_DEC_DECODE, &frame, &stats);
            if (used <= 0)
                return false;
            if (stats.type > 0)
                return true;
            data += used;
            length -= used;
        }
        return false;
    }

private:
    // I420 needs one and a half bytes for each pixel of stride, so the 2,097,152 bytes of picture_
    // hold pictures up to 1024 pixels wide and 1365 rows high (1024 * 1.5 * 1365 = 2,096,640). A
    // larger stream needs a larger stride and buffer.
    static constexpr int kStride = 1024;
    void* handle_ = nullptr;
    std::vector<uint8_t> picture_ = std::vector<uint8_t>(kStride * 1024 * 2);
};

class TestHost : public IStreamHost {
public:
    explicit TestHost(Received& r) : received_(r) {}
    std::unique_ptr<IMediaRenderer> CreateVideoWindow(CStreamManager& manager, bool) override
    {
        // Consumer copies the body it is given, so the decoder is shared between the copies and
        // lives until the last of them is gone.
        auto decoder = std::make_shared<XvidDecoder>();
        return std::make_unique<Consumer>([&manager, decoder, this] {
            VideoFrameRecord* r = manager.Video().TakeFilled(100);
            if (r == nullptr)
                return;
            // Decoded before Release, because the payload lies in the pooled record, and outside
            // the lock, so that reports and the test's own reads are not held up.
            bool ok = decoder->decode(r->Payload(), r->payloadSize);
            {
                std::lock_guard<std::mutex> hold(received_.lock);
                received_.pictures.push_back({r->timeMs, r->captureSeconds, r->captureMicroseconds, ok});
            }
            r->totalSize = r->payloadSize = 0;
            manager.Video().Release(r);
        });
    }
    std::unique_ptr<IMediaRenderer> CreateAudioPlayer(CStreamManager& manager) override
    {
        return std::make_unique<Consumer>([&manager, this] {
            AudioFrameRecord* r = manager.Audio().TakeFilled(500);
            if (r == nullptr)
                return;
            {
                std::lock_guard<std::mutex> hold(received_.lock);
                // Copied out, because the record returns to the pool just below.
                received_.audio.emplace_back(r->data.begin(), r->data.begin() + r->size);
            }
            manager.Audio().Release(r);
        });
    }
    void StreamStarted() override {}

private:
    Received& received_;
};

void record(void* control, int type, int, int, int value)
{
    // control is the pointer handed to SetCallback, so that call has to pass a Received. Reports
    // come from the set-up and watch threads as well as from the caller of Shutdown, hence the
    // lock.
    Received& r = *static_cast<Received*>(control);
    std::lock_guard<std::mutex> hold(r.lock);
    r.reports.emplace_back(type, value);
}

struct Viewer {
    explicit Viewer(const std::string& address, int tcp = 0, uint16_t httpPort = 0)
        : host(received),
          session(&received, kCodecMpeg4Rtsp, host)
    {
        // All of this is set before Start, because the set-up thread reads it without a lock. The
        // default httpPort of 0 is used for connections without a tunnel.
        session.serverAddress = address;
        session.streamOverTcp = tcp;
        session.Manager().httpPort = httpPort;
        session.Manager().SetCallback(&received, record);
    }
    // Members are destroyed in reverse order, so the session shuts down, and sends its last
    // reports, while host and received still exist.
    Received received;
    TestHost host;
    CStreamSession session;
};

class ViewerAgainstDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Group datagrams on lo leave with the loopback address as their
        // source, as from the device's own address on a network (the
        // namespace's plain route gives them 0.0.0.0, which the viewer refuses).
        ASSERT_EQ(testsupport::runChild(
                      {"/usr/sbin/ip", "route", "replace", "224.0.0.0/4", "dev", "lo", "src", "127.0.0.1"}, 5s)
                      .status,
                  0);
        ASSERT_TRUE(device_.start({"vcodecd", "ctlhub", "mediasrv"})) << device_.failure();
        // A started process need not be listening yet, and a session that cannot connect fails
        // without a retry.
        ASSERT_TRUE(eventually([] { return listening(kRtspPort) && listening(kHttpPort); }, 10s))
            << device_.log("mediasrv");
    }

    // Plays a few seconds and checks what arrived: pictures that decode, in
    // order, each with its capture time; mu-law audio.
    void expectPlays(Viewer& v, const char* name)
    {
        // A failed ASSERT leaves only this function and the calling test goes on, so the trace
        // names the case a failure belongs to.
        SCOPED_TRACE(name);
        // Taken before Start as the lower bound for capture times, with slack for rounding: if it
        // is 1000, captures from second 998 on pass.
        const time_t before = time(nullptr);
        ASSERT_TRUE(v.session.Start());
        const auto started = Clock::now();
        ASSERT_TRUE(eventually([&] { return v.received.reported(kReportStatus, kStatusPlaying); }, 15s))
            << device_.log("mediasrv");
        // Both conditions must hold: three pictures that arrive within the first second do not end
        // the wait, which leaves time for audio to come in too.
        ASSERT_TRUE(eventually([&] { return Clock::now() - started > 3s && v.received.pictureCount() >= 3; }, 30s));
        // Shutdown destroys both consumers, so the vectors no longer grow while they are checked
        // below.
        v.session.Shutdown();
        EXPECT_TRUE(v.received.reported(kReportStatus, kStatusClosed));
        EXPECT_FALSE(v.received.reported(kReportConnectionLost));

        std::lock_guard<std::mutex> hold(v.received.lock);
        const auto& p = v.received.pictures;
        for (size_t i = 0; i < p.size(); ++i) {
            SCOPED_TRACE("picture " + std::to_string(i));
            EXPECT_TRUE(p[i].decoded);
            EXPECT_GE(p[i].captureSeconds, uint32_t(before - 2));
            EXPECT_LE(p[i].captureSeconds, uint32_t(time(nullptr) + 1));
            EXPECT_LT(p[i].captureMicroseconds, 1000000u);
            if (i > 0) {
                EXPECT_GT(p[i].timeMs, p[i - 1].timeMs);
                // Seconds and microseconds are joined into one 64-bit number, since the
                // microseconds alone fall back at each new second: 10 s 999999 us gives 10999999,
                // and 11 s 0 us gives 11000000.
                EXPECT_GT(uint64_t(p[i].captureSeconds) * 1000000 + p[i].captureMicroseconds,
                          uint64_t(p[i - 1].captureSeconds) * 1000000 + p[i - 1].captureMicroseconds);
            }
        }
        ASSERT_FALSE(v.received.audio.empty());
        for (const auto& frame : v.received.audio) {
            ASSERT_FALSE(frame.empty());
            // Bare G.711 bytes, not a PES packet.
            ASSERT_FALSE(frame.size() >= 4 && frame[0] == 0 && frame[1] == 0 && frame[2] == 1);
        }
    }

    testsupport::DeviceUnderTest device_{{{"http", "httpport", std::to_string(kHttpPort)},
                                          {"rtsp", "rtspport", std::to_string(kRtspPort)},
                                          {"system", "serialnumber", "Q8-00042"}}};
};

TEST_F(ViewerAgainstDevice, PlaysOverUdpTcpTheTunnelAndMulticastWithAndWithoutAPassword)
{
    {
        // Each case has its own relay, so its counts start from nothing. The relay is declared
        // before the viewer and thus outlives it, still forwarding whatever the session sends
        // while it closes.
        Relay relay(kRtspPort);
        Viewer udp("127.0.0.1:" + std::to_string(relay.port()) + "/udpstream");
        expectPlays(udp, "udp");
        const std::string sent = relay.sent();
        EXPECT_EQ(occurrences(sent, "TEARDOWN rtsp://"), 1u) << sent;
        EXPECT_EQ(occurrences(sent, "Authorization"), 0u) << sent;
    }
    {
        Relay relay(kRtspPort);
        Viewer tcp("127.0.0.1:" + std::to_string(relay.port()) + "/udpstream", 1);
        expectPlays(tcp, "tcp");
        // Channels 2-3 are a second pair beside 0-1, so finding them shows that a second track was
        // set up on the same connection.
        EXPECT_NE(relay.sent().find("interleaved=2-3"), std::string::npos);
        EXPECT_TRUE(eventually([&] { return occurrences(relay.sent(), "TEARDOWN rtsp://") == 1; }));
    }
    {
        Relay relay(kHttpPort);
        // The URL names the device's own HTTP port while httpPort is the relay's, so what the
        // relay records is what went through the tunnel connection.
        Viewer tunnel("127.0.0.1:" + std::to_string(kHttpPort) + "/kivo-cgi/udpstream", 1, uint16_t(relay.port()));
        expectPlays(tunnel, "http tunnel");
        // Requests travel base64-encoded on the POST connection, each on its own.
        EXPECT_TRUE(eventually([&] { return occurrences(relay.sent(), "VEVBUkRPV04g") == 1; })) << relay.sent();
    }
    {
        Relay relay(kRtspPort);
        Viewer group("127.0.0.1:" + std::to_string(relay.port()) + "/multicaststream");
        expectPlays(group, "multicast");
        EXPECT_NE(relay.sent().find(";multicast;client_port="), std::string::npos);
        EXPECT_EQ(occurrences(relay.sent(), "TEARDOWN rtsp://"), 1u);
    }

    // Changed on the running device, so the cases above ran without a password and those below
    // need one.
    device_.setLive("security", "userpass01", kPassword);
    {
        Relay relay(kRtspPort);
        Viewer refused("127.0.0.1:" + std::to_string(relay.port()) + "/udpstream");
        refused.session.userName = "admin";
        refused.session.password = "wrong";
        ASSERT_TRUE(refused.session.Start());
        // Nothing here calls Shutdown: the closed status comes from the set-up thread cleaning up
        // after its failure. It is reported after the failed DESCRIBE, so the next check needs no
        // wait.
        ASSERT_TRUE(eventually([&] { return refused.received.reported(kReportStatus, kStatusClosed); }, 15s));
        EXPECT_TRUE(refused.received.reported(kReportStatus, kStatusDescribeFailed));
        // One DESCRIBE without credentials and one that answers the challenge; a second refusal is
        // not tried again.
        EXPECT_EQ(occurrences(relay.sent(), "DESCRIBE "), 2u);
    }
    for (int tcp : {0, 1}) {
        Relay relay(kRtspPort);
        Viewer login("127.0.0.1:" + std::to_string(relay.port()) + "/udpstream", tcp);
        login.session.userName = "admin";
        login.session.password = kPassword;
        expectPlays(login, tcp ? "tcp with password" : "udp with password");
        // The first DESCRIBE goes without credentials; the 401's challenge is
        // answered with Digest on every later request.
        const std::string sent = relay.sent();
        const size_t first = sent.find("DESCRIBE "), second = sent.find("DESCRIBE ", first + 1);
        ASSERT_NE(second, std::string::npos) << sent;
        EXPECT_EQ(sent.substr(first, second - first).find("Authorization"), std::string::npos);
        // Counts request lines, less the OPTIONS and the first DESCRIBE. With two DESCRIBE, two
        // SETUP, one PLAY, one TEARDOWN and one OPTIONS that is 7 - 1 - 1 = 5 requests with
        // credentials.
        EXPECT_EQ(occurrences(sent, "Authorization: Digest username=\"admin\", realm=\""),
                  occurrences(sent, " RTSP/1.0\r\n") - occurrences(sent, "OPTIONS ") - 1)
            << sent;
    }
}

TEST_F(ViewerAgainstDevice, AServerThatDiesIsReportedAsALostConnection)
{
    Viewer udp("127.0.0.1:" + std::to_string(kRtspPort) + "/udpstream");
    Viewer tcp("127.0.0.1:" + std::to_string(kRtspPort) + "/udpstream", 1);
    for (Viewer* v : {&udp, &tcp}) {
        ASSERT_TRUE(v->session.Start());
        // A picture from each viewer proves that both streams are running before the server is
        // killed.
        ASSERT_TRUE(eventually([&] { return v->received.pictureCount() >= 1; }, 30s)) << device_.log("mediasrv");
    }
    // A pid of 0 or -1 would make kill signal a whole group of processes, the test's own among
    // them.
    ASSERT_GT(device_.pid("mediasrv"), 0);
    // SIGKILL leaves the server no chance to say goodbye; the kernel closes its connections.
    // Giving up on missed replies alone takes over 65 s, so a report within the 15 s below has to
    // come from noticing the closed connection.
    kill(device_.pid("mediasrv"), SIGKILL);
    device_.waitExit("mediasrv", 5s);
    // Within one keep-alive check (5 s) and well inside the keep-alive's give-up time.
    for (Viewer* v : {&udp, &tcp})
        EXPECT_TRUE(eventually([&] { return v->received.reported(kReportConnectionLost); }, 15s));
    // After a loss the session still has to be shut down, and that must end and report the closed
    // status although no server is left to answer.
    udp.session.Shutdown();
    tcp.session.Shutdown();
    EXPECT_TRUE(udp.received.reported(kReportStatus, kStatusClosed));
}

} // namespace
