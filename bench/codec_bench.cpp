// The simulated codec chip's cost: the median time to capture and encode one
// 720 x 480 frame of each kind, and the median CPU share (of one core) of the
// whole chip, driver and a reader at 30 frames per second.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "firmware_image.h"
#include "inprocess_port.h"
#include "media_engine.h"
#include "sim_chip.h"
#include "vcodec.h"
#include "vcodec_chip.h"

using namespace std::chrono;

namespace {

// Takes whatever the engine delivers and keeps only the byte total, so frameCost times the engine
// with no transport behind it. Room is reported at every call, so the sink never holds a frame
// back.
class NullSink : public FrameSink {
public:
    bool takeSettings(ChipSettings&) override { return true; }
    bool hasRoom() override { return true; }
    void capturesLost(uint64_t) override {}
    void deliver(int, uint16_t, std::vector<uint8_t> pes) override { bytes += pes.size(); }
    void tick(steady_clock::time_point) override {}
    size_t bytes = 0;
};

void frameCost(const char* name, int channel, int standard, int qscale)
{
    NullSink sink;
    MediaEngine engine(sink);
    ChipSettings settings;
    settings.channel[channel].standard = standard;
    settings.channel[channel].qscale = qscale;
    std::vector<double> ms;
    auto t = steady_clock::now();
    for (int i = 0; i < 300; ++i) {
        // The engine's time is stepped by one thirtieth of a second, not read from the clock: 300
        // frames cover about 10 s of video but run back to back, without sleeping.
        t += microseconds(33333);
        auto start = steady_clock::now();
        engine.produceFrame(channel, settings, t);
        ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
    }
    // The time is a median, but the size is a mean over the 300 frames, rounded down by integer
    // division.
    std::printf("%-34s %7.3f ms/frame  (%zu bytes/frame)\n", name, bench::median(ms), sink.bytes / ms.size());
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // User and system time of all threads in the process, so the chip, the driver and the reader
    // are counted together.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Boots the chip at the register level with a valid image.
void boot(SimChip& chip)
{
    auto image = buildFirmwareImage();
    chip.writeRegister(VC_REG_BOOT, VC_BOOT_BEGIN);
    // Each group of four bytes goes out as two 16-bit words, upper half first: 01 02 03 04 is
    // written as 0x0403, then 0x0201.
    for (size_t i = 0; i + 3 < image.size(); i += 4) {
        chip.writeRegister(VC_REG_FIFO_IN, uint16_t(image[i + 3] << 8 | image[i + 2]));
        chip.writeRegister(VC_REG_FIFO_IN, uint16_t(image[i + 1] << 8 | image[i]));
    }
    chip.writeRegister(VC_REG_BOOT, VC_BOOT_DONE);
    chip.readRegister(VC_REG_TX);
    chip.writeRegister(VC_REG_RX, VC_MSG_ACK);
}

// snapshotDivider: the snapshot channel takes one input frame in that many.
void cpuShare(const char* name, int snapshotDivider)
{
    // Shared, because the port holds the chip while this function still writes its registers at
    // the end.
    auto chip = std::make_shared<SimChip>();
    boot(*chip);
    vcodex_attach(std::make_unique<InProcessPort>(chip, false));
    vcodec_set_video_res(0, 0);
    encode_standard(0, 4);
    set_quality(0, 8);
    gop_structure(0, 1, 15, 1);
    recoding_frame_rate_control(0, 1, 1); // every input frame: 29.97 a second
    // A divider of 3 gives about 10 snapshots a second from the 29.97 input frames, 30 gives about
    // one.
    recoding_frame_rate_control(1, snapshotDivider, 1);
    vcodec_int_enable();
    encoder_start();

    std::atomic<bool> stop{false};
    std::atomic<long> frames{0};
    std::thread reader([&] {
        std::vector<uint8_t> buffer(VC_FRAME_READ_SIZE);
        while (!stop) {
            tag_ChipFrameInfo info{};
            // The frame's information is fetched before its data; a failure of either call ends
            // the reader.
            if (get_frameData(&info) != 0 || encoding_stream_read(buffer.data(), int(buffer.size())) != 0)
                break;
            ++frames;
        }
    });
    // Keeps the start-up work out of the measured windows.
    std::this_thread::sleep_for(milliseconds(500));
    std::vector<double> shares;
    for (int i = 0; i < 7; ++i) {
        double cpu = cpuSeconds();
        auto wall = steady_clock::now();
        std::this_thread::sleep_for(seconds(1));
        // Divided by the measured time, not the nominal second, so a late wake-up does not skew
        // the share: 0.3 s of CPU in 1.2 s is 25 %. Threads on several cores can take it past 100.
        shares.push_back(100.0 * (cpuSeconds() - cpu) / duration<double>(steady_clock::now() - wall).count());
    }
    stop = true;
    encoder_stop();
    chip->writeRegister(VC_REG_BOOT, VC_BOOT_BEGIN); // reset: nothing more comes
    vcodex_close();
    reader.detach();
    std::printf("%-34s %6.1f %% of one core  (%ld frames read in %zu s)\n", name, bench::median(shares), frames.load(),
                shares.size() + 1);
}

} // namespace

// The single-frame costs come first, then the whole chip in real time, about 7.5 s for each
// cpuShare call. The last argument of frameCost is a quantiser for MPEG-4 (standard 4) but a
// quality for JPEG (standard 0).
int main()
{
    std::printf("simulated codec chip, 720 x 480 (medians)\n");
    frameCost("MPEG-4 frame, quantiser 8", 0, 4, 8);
    frameCost("MJPEG frame, quality 33", 0, 0, 33);
    frameCost("snapshot JPEG, quality 75", 1, 0, 75);
    cpuShare("MPEG-4 30 fps + audio", 30);
    cpuShare("MPEG-4 30 fps + snapshots 10 fps", 3);
    return 0;
}
