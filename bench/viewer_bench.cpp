// The viewer's stream client beside ffmpeg, each reading the device's stream
// on its own over UDP and over interleaved TCP, neither decoding: CPU while
// playing and the time from starting to the first video frame. Medians.
#include "bench_support.h"
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"
#include "raw_server.h"
#include "stream_session.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRtspPort = 8554;

// Adds user and system time, with the microsecond fields scaled to seconds. With RUSAGE_SELF it
// covers every thread of this process; with RUSAGE_CHILDREN only children that have ended and been
// waited for.
double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A video window that only takes the frames back.
class Drain : public IMediaRenderer {
public:
    // The thread keeps references to the stream manager and the flag, so both must outlive this
    // object. Each record taken goes back through Release, and a null one just leads to another
    // look at stop_.
    Drain(CStreamManager& m, std::atomic<bool>& first)
        : thread_([this, &m, &first] {
              while (!stop_) {
                  if (VideoFrameRecord* r = m.Video().TakeFilled(100)) {
                      first = true;
                      m.Video().Release(r);
                  }
              }
          })
    {
    }
    ~Drain() override
    {
        // The flag must be set before the join, or the loop would never end and the join would
        // block forever.
        stop_ = true;
        thread_.join();
    }

private:
    // Declared before thread_, so it is initialised before the thread starts reading it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Host : public IStreamHost {
public:
    std::unique_ptr<IMediaRenderer> CreateVideoWindow(CStreamManager& m, bool) override
    {
        // The window writes into this host's firstFrame, so the host has to live longer than the
        // window.
        return std::make_unique<Drain>(m, firstFrame);
    }
    std::unique_ptr<IMediaRenderer> CreateAudioPlayer(CStreamManager&) override { return nullptr; }
    void StreamStarted() override {}
    std::atomic<bool> firstFrame{false};
};

struct Run {
    // -1 means not measured; main turns a negative firstFrameMs into a failing exit status.
    double cpuCores = -1, firstFrameMs = -1;
};

Run viewerRun(int tcp, int seconds)
{
    // Declared before the session, which refers to it, so it is destroyed after the session.
    Host host;
    CStreamSession session(nullptr, kCodecMpeg4Rtsp, host);
    session.serverAddress = "127.0.0.1:" + std::to_string(kRtspPort) + "/udpstream";
    session.streamOverTcp = tcp;
    Run r;
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    session.Start();
    // If no frame arrives within 20 s, firstFrameMs keeps its -1.
    if (testsupport::eventually([&] { return host.firstFrame.load(); }, 20s))
        r.firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Counts from the start, not from the first frame, so connection setup is part of the run. It
    // returns at once when that moment has already passed.
    std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Read before Shutdown, so teardown is not charged. For example, 0.5 CPU seconds over 10 s
    // give 0.05 cores, printed as 5.00 %.
    r.cpuCores = (cpuSeconds(RUSAGE_SELF) - cpu0) / elapsed;
    session.Shutdown();
    return r;
}

Run ffmpegRun(int tcp, int seconds)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    testsupport::ChildOptions options;
    options.outputFd = out[1];
    const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    testsupport::ChildProcess ffmpeg({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport",
                                      tcp ? "tcp" : "udp", "-i",
                                      "rtsp://127.0.0.1:" + std::to_string(kRtspPort) + "/udpstream", "-map", "0:v",
                                      "-c", "copy", "-t", std::to_string(seconds), "-f", "m4v", "pipe:1"},
                                     options);
    // While this process holds a write end open, the read loop below would never see end of file.
    close(out[1]);
    Run r;
    char buffer[65536];
    bool first = true;
    // Reads until ffmpeg closes its output; a full pipe would otherwise block it and distort its
    // CPU time.
    while (read(out[0], buffer, sizeof buffer) > 0) {
        if (first)
            r.firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        first = false;
    }
    close(out[0]);
    // Must come before the CPU reading below, because RUSAGE_CHILDREN leaves out a child that has
    // not been reaped.
    ffmpeg.wait(std::chrono::seconds(seconds + 30));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpuCores = (cpuSeconds(RUSAGE_CHILDREN) - cpu0) / elapsed;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench::enterOwnNamespaces(argv, bench::Namespaces::IpcAndNetwork))
        return 1;
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int runs = quick ? 1 : 5, seconds = quick ? 3 : 10;
    // The loopback interface of a new network namespace starts down.
    testsupport::runChild({"/bin/ip", "link", "set", "lo", "up", "multicast", "on"}, 10s);
    testsupport::DeviceUnderTest device(
        {{"rtsp", "rtspport", std::to_string(kRtspPort)}, {"video", "maxframe", "1"}}); // 30 pictures a second
    if (!device.start({"vcodecd", "ctlhub", "mediasrv"}) ||
        !testsupport::eventually([] { return listening(kRtspPort); }, 15s) ||
        !device.waitLive("additional", "isencodestart", "1", 15s)) {
        std::fprintf(stderr, "device did not start: %s\n", device.failure().c_str());
        return 1;
    }
    std::printf("%d run%s of %d s each, medians; CPU in %% of one core while playing (whole process),\n"
                "first frame: from starting the client to the first video frame it hands on (ffmpeg: from starting\n"
                "the process to its first output byte, after its own stream probing).\n",
                runs, runs == 1 ? "" : "s", seconds);
    std::printf("%-4s %-14s %10s %16s\n", "", "client", "CPU %", "first frame ms");
    int status = 0;
    for (int tcp : {0, 1}) {
        for (bool ours : {true, false}) {
            std::vector<double> cpu, first;
            for (int i = 0; i < runs; ++i) {
                Run r = ours ? viewerRun(tcp, seconds) : ffmpegRun(tcp, seconds);
                cpu.push_back(r.cpuCores);
                first.push_back(r.firstFrameMs);
                // One run without a first frame makes the exit status 1, though its -1 still
                // enters the median.
                status |= r.firstFrameMs < 0 ? 1 : 0;
            }
            std::printf("%-4s %-14s %10.2f %16.0f\n", tcp ? "TCP" : "UDP", ours ? "stream client" : "ffmpeg",
                        100 * bench::median(cpu), bench::median(first));
        }
    }
    return status;
}
