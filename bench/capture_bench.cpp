// Capture path benchmark: the CPU share of the capture thread (and of the
// capture host: capture and motion threads) while the encoder delivers 30
// frames a second, and the time from a frame leaving the chip (the driver
// hands its record over) to its ring entry being readable by a streaming
// reader, as medians. Runs in an IPC namespace and a device root of its own
// (the tests' device fixture: video at 30 frames a second), with vcodecd and
// ctlhub from the build tree; this program is the capture host.
#include "bench_support.h"
#include "channel_session0.h"
#include "codec_frame_source.h"
#include "device_under_test.h"
#include "store_loader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWarmUpSeconds = 3;
constexpr int kWindows = 10;
constexpr int kWindowMs = 1000;

int64_t cpuNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The low 32 bits of a PES packet's PTS; false when it carries none.
bool pesPts(const uint8_t* pes, uint32_t* pts)
{
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(pes[7] & 0x80))
        return false;
    const uint8_t* p = pes + 9;
    uint64_t v = uint64_t(p[0] & 0x0E) << 29 | uint64_t(p[1]) << 22 | uint64_t(p[2] & 0xFE) << 14 |
        uint64_t(p[3]) << 7 | uint64_t(p[4]) >> 1;
    *pts = uint32_t(v);
    return true;
}

// The codec library's frame source, noting when each video frame left the
// driver, and the capture thread's CPU clock.
class TimingSource : public CodecFrameSource {
public:
    int nextFrame(uint8_t* record, int waitMs) override
    {
        if (!clockKnown_.load()) {
            pthread_getcpuclockid(pthread_self(), &captureClock_);
            clockKnown_ = true;
        }
        int rc = CodecFrameSource::nextFrame(record, waitMs);
        if (rc == 1)
            announced_ = Clock::now();
        return rc;
    }
    int readFrame(uint8_t* buffer, size_t room) override
    {
        int rc = CodecFrameSource::readFrame(buffer, room);
        uint32_t pts = 0;
        const uint8_t* pes = buffer + kChipFrameRecordSize;
        if (rc == 0 && pes[3] == media::kStreamMpeg4 && pesPts(pes, &pts)) {
            std::lock_guard<std::mutex> lock(mutex_);
            left_.push_back({pts, announced_});
            if (left_.size() > 64)
                left_.pop_front();
        }
        return rc;
    }

    bool captureClock(clockid_t* clock) const
    {
        *clock = captureClock_;
        return clockKnown_.load();
    }
    // When the frame with this PTS left the driver.
    bool leftAt(uint32_t pts, Clock::time_point* at)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& f : left_)
            if (f.pts == pts) {
                *at = f.at;
                return true;
            }
        return false;
    }

private:
    struct Left {
        uint32_t pts;
        Clock::time_point at;
    };
    std::atomic<bool> clockKnown_{false};
    clockid_t captureClock_{};
    Clock::time_point announced_;
    std::mutex mutex_;
    std::deque<Left> left_;
};

// A reader of the video ring: takes each entry as soon as the writer has
// completed it and notes how long after leaving the driver that was.
class LatencyReader {
public:
    explicit LatencyReader(TimingSource& source) : source_(source) {}

    void run(std::atomic<bool>& stop)
    {
        pthread_getcpuclockid(pthread_self(), &clock_);
        clockKnown_ = true;
        std::unique_ptr<FrameRing> ring(FrameRing::attachVideo());
        if (!ring)
            return;
        unsigned k = ring->writeIndex();
        while (!stop) {
            if (ring->takeEntry(k, 100) != 1)
                continue;
            auto readable = Clock::now();
            const tag_FrameEntry* e = ring->entry(k);
            Clock::time_point left;
            bool video = (e->frameKind & media::kFrameKindMask) == media::kFrameKindVideo;
            uint32_t pts = e->timestamp;
            ring->releaseEntry(k);
            k = ring->next(k);
            if (video && source_.leftAt(pts, &left)) {
                std::lock_guard<std::mutex> lock(mutex_);
                latenciesUs_.push_back(std::chrono::duration<double, std::micro>(readable - left).count());
                ++videoFrames_;
            }
        }
    }
    bool cpuClock(clockid_t* clock) const
    {
        *clock = clock_;
        return clockKnown_.load();
    }
    std::vector<double> latencies()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return latenciesUs_;
    }
    long videoFrames()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return videoFrames_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latenciesUs_.clear();
        videoFrames_ = 0;
    }

private:
    TimingSource& source_;
    std::atomic<bool> clockKnown_{false};
    clockid_t clock_{};
    std::mutex mutex_;
    std::vector<double> latenciesUs_;
    long videoFrames_ = 0;
};

int measure()
{
    TimingSource source;
    ChannelSession0 capture("/dev/vcodec", 0, &source);
    if (capture.Initial() != 1) {
        std::fprintf(stderr, "capture_bench: the capture object did not start\n");
        return 1;
    }
    LatencyReader reader(source);
    std::atomic<bool> stop{false};
    std::thread readerThread([&] { reader.run(stop); });

    std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
    clockid_t captureClock{}, readerClock{};
    bool clocks = source.captureClock(&captureClock) && reader.cpuClock(&readerClock);
    reader.clear();
    std::vector<double> captureShare, hostShare, fps;
    for (int w = 0; clocks && w < kWindows; ++w) {
        auto wall0 = Clock::now();
        int64_t capture0 = cpuNs(captureClock), reader0 = cpuNs(readerClock);
        int64_t process0 = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        long frames0 = reader.videoFrames();
        std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
        double wallNs = double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wall0).count());
        int64_t captureUsed = cpuNs(captureClock) - capture0;
        int64_t readerUsed = cpuNs(readerClock) - reader0;
        int64_t processUsed = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - process0;
        captureShare.push_back(100.0 * double(captureUsed) / wallNs);
        hostShare.push_back(100.0 * double(processUsed - readerUsed) / wallNs);
        fps.push_back(double(reader.videoFrames() - frames0) * 1e9 / wallNs);
    }
    stop = true;
    readerThread.join();
    capture.stop();

    auto latencies = reader.latencies();
    if (!clocks || latencies.empty()) {
        std::fprintf(stderr, "capture_bench: no video frames reached the ring\n");
        return 1;
    }
    std::printf("video frames per second (MPEG-4, 720x480): median %.1f over %d windows of %d ms\n", bench::median(fps),
                kWindows, kWindowMs);
    std::printf("capture thread CPU share: median %.2f %%\n", bench::median(captureShare));
    std::printf("capture host CPU share (capture and motion threads): median %.2f %%\n", bench::median(hostShare));
    std::printf("frame leaving the driver to its ring entry readable: median %.0f us (%zu frames)\n",
                bench::median(latencies), latencies.size());
    return 0;
}

} // namespace

int main(int, char** argv)
{
    if (!bench::enterOwnNamespaces(argv, bench::Namespaces::Ipc))
        return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    testsupport::DeviceUnderTest device({{"video", "maxframe", "5"}, // 29.97 frames a second
                                         {"video", "size", "1"},
                                         {"video", "codectype", "1,[1,1,(1,1)]"}});
    if (!device.start({"vcodecd", "ctlhub"})) {
        std::fprintf(stderr, "capture_bench: the device did not come up: %s\n", device.failure().c_str());
        return 1;
    }
    return measure();
}
