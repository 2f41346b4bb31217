// The video and audio engines over a stream manager fed by the test: pacing,
// refused pictures, the motion overlay and its one report, snapshots, and the
// split and muted playback of audio frames.
#include "audio_pipeline.h"
#include "picture_decoder.h"
#include "picture_format.h"
#include "stream_manager.h"
#include "video_pipeline.h"

#include "bounded_waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

namespace media {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::eventually;

// Every byte gets the same level, so the picture is a flat grey and any decoded byte should lie
// near it; the snapshot test uses that with 200.
std::vector<uint8_t> GreyJpeg(int width, int height, uint8_t level = 128)
{
    std::vector<uint8_t> bgr(size_t(width) * height * 3, level), jpeg;
    EncodeJpeg(bgr.data(), width, height, 75, jpeg);
    return jpeg;
}

// Setting written to 1 matters, because PlaceMotion skips an entry with any other value. Positions
// and sizes are narrowed to 16 bits and threshold and level to 8, so larger arguments would wrap.
tag_MotionWindowState Window(int left, int top, int width, int height, int threshold, int level)
{
    tag_MotionWindowState w{};
    w.written = 1;
    w.left = uint16_t(left);
    w.top = uint16_t(top);
    w.width = uint16_t(width);
    w.height = uint16_t(height);
    w.threshold = uint8_t(threshold);
    w.level = uint8_t(level);
    return w;
}

// Stands in for the receiving side: fills a free record and hands it to the decode thread. A
// failed ASSERT_NE returns from this helper only, so the test goes on without that frame.
void Queue(CStreamManager& manager, const std::vector<uint8_t>& jpeg, int timeMs,
           std::vector<tag_MotionWindowState> windows = {})
{
    VideoFrameRecord* r = manager.Video().TakeFree(1000);
    ASSERT_NE(r, nullptr);
    std::copy(jpeg.begin(), jpeg.end(), r->data.begin());
    // DecodeFrame passes payloadSize to the decoder, and DecodeLoop zeroes both sizes before it
    // releases a record, so both must be set for each frame.
    r->totalSize = r->payloadSize = int(jpeg.size());
    r->timeMs = timeMs;
    r->windowCount = int(windows.size());
    for (size_t i = 0; i < windows.size(); ++i)
        r->windows[i] = windows[i];
    manager.Video().PutFilled(r);
}

// The pipeline calls this from its own threads while the test reads, so the vectors are touched
// under lock. The pixels are not kept: the bgr pointer leads into a buffer that is reused after
// Show returns.
class RecordingOutput : public VideoOutput {
public:
    struct Shown {
        int width, height;
        uint32_t stampMs, dueMs;
        Clock::time_point at;
        std::array<MotionOverlay, kMotionWindows> motion;
    };
    void AreaSize(int& width, int& height) override
    {
        // With this area GridToWindow doubles the grid coordinates, which the rectangle expected
        // in the motion test depends on.
        width = 700;
        height = 610;
    }
    void Show(const ShownPicture& p) override
    {
        std::lock_guard<std::mutex> hold(lock);
        shown.push_back({p.width, p.height, p.stampMs, p.dueMs, Clock::now(), p.motion});
    }
    void MotionWindowsFound(const std::vector<MotionWindowReport>& r) override
    {
        std::lock_guard<std::mutex> hold(lock);
        reports.push_back(r);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return shown.size();
    }
    std::mutex lock;
    std::vector<Shown> shown;
    std::vector<std::vector<MotionWindowReport>> reports;
};

// Declare it before the pipeline in a test: the pipeline keeps references to these members, and
// reverse destruction then joins its threads while they still exist.
struct VideoFixture {
    CStreamManager manager{nullptr, kCodecMjpegHttp};
    RecordingOutput output;
    VideoSwitches switches;
};

TEST(VideoPipeline, ShowsPicturesAtTheDistanceOfTheirStampsAndRefusesWhatItCannotHold)
{
    VideoFixture f;
    VideoPipeline pipeline(f.manager, true, f.output, f.switches);
    // Read before the first frame is queued, so the span measured from here cannot come out
    // shorter than the pipeline's own.
    const auto queued = Clock::now();
    Queue(f.manager, GreyJpeg(352, 240), 1000);
    // 720 x 1000 x 3 is 2,160,000 bytes against a capacity of 720 x 576 x 4 = 1,658,880, so the
    // decoder refuses it and only three of the four frames are shown.
    Queue(f.manager, GreyJpeg(720, 1000), 1100); // larger than a picture buffer
    Queue(f.manager, GreyJpeg(360, 240), 1200);  // the device's picture size 3: a new size
    Queue(f.manager, GreyJpeg(352, 240), 1500);
    ASSERT_TRUE(eventually([&] { return f.output.count() == 3; }, 10s));
    EXPECT_EQ(pipeline.PicturesShown(), 3u);
    EXPECT_EQ(pipeline.PicturesRefused(), 1u);
    std::lock_guard<std::mutex> hold(f.output.lock);
    EXPECT_EQ(f.output.shown[0].stampMs, 1000u);
    EXPECT_EQ(f.output.shown[1].width, 360);
    EXPECT_EQ(f.output.shown[1].height, 240);
    EXPECT_EQ(f.output.shown[2].stampMs, 1500u);
    EXPECT_EQ(f.output.shown[2].width, 352);
    // Due 500 ms after the first, counted from when the first was taken
    // from the stream; never shown early, a busy machine may only make it late.
    EXPECT_EQ(f.output.shown[2].dueMs - f.output.shown[0].dueMs, 500u);
    // The bound lies 5 ms under the 500 ms distance of the stamps 1000 and 1500, which leaves some
    // slack between the clocks.
    EXPECT_GE(f.output.shown[2].at - queued, 495ms);
}

TEST(VideoPipeline, OutlinesAlarmedWindowsOnlyWhileSwitchedOnAndReportsTheWindowsOnce)
{
    VideoFixture f;
    f.switches.showMotion = true;
    f.switches.windowEnabled[0] = true;
    f.switches.windowEnabled[1] = true;
    VideoPipeline pipeline(f.manager, true, f.output, f.switches);
    const auto jpeg = GreyJpeg(352, 240);
    // Window 1 at its threshold, window 2 one below; window 3 alarmed but not enabled in the viewer.
    const std::vector<tag_MotionWindowState> windows = {Window(10, 20, 100, 50, 10, 10), Window(0, 0, 35, 30, 10, 9),
                                                        Window(200, 200, 50, 50, 5, 90)};
    Queue(f.manager, jpeg, 0, windows);
    // PlaceMotion reads the switches when a frame is decoded, so the first picture has to be
    // through before showMotion changes, or it might lose its outline too.
    ASSERT_TRUE(eventually([&] { return f.output.count() == 1; }, 10s));
    f.switches.showMotion = false;
    Queue(f.manager, jpeg, 10, windows);
    ASSERT_TRUE(eventually([&] { return f.output.count() == 2; }, 10s));

    std::lock_guard<std::mutex> hold(f.output.lock);
    const auto& first = f.output.shown[0].motion;
    EXPECT_TRUE(first[0].draw);
    EXPECT_FALSE(first[1].draw);
    EXPECT_FALSE(first[2].draw);
    // Twice the grid's size.
    EXPECT_EQ((std::vector<int>{first[0].rect.left, first[0].rect.top, first[0].rect.right, first[0].rect.bottom}),
              (std::vector<int>{20, 40, 220, 140}));
    for (const MotionOverlay& m : f.output.shown[1].motion)
        EXPECT_FALSE(m.draw);
    // Both frames carried windows, yet motionReported_ lets only the first one through.
    ASSERT_EQ(f.output.reports.size(), 1u);
    // Window 3 is reported although it is not enabled: a written entry is enough for the report,
    // while alarm level and switches decide only the drawing.
    ASSERT_EQ(f.output.reports[0].size(), 3u);
    const MotionWindowReport& r = f.output.reports[0][0];
    EXPECT_EQ((std::vector<int>{r.index, r.grid.left, r.grid.top, r.grid.width, r.grid.height, r.threshold}),
              (std::vector<int>{0, 10, 20, 100, 50, 10}));
}

TEST(VideoPipeline, SnapshotIsSavedOnlyWhenAPictureWasWritten)
{
    VideoFixture f;
    VideoPipeline pipeline(f.manager, true, f.output, f.switches);
    const std::string file = testing::TempDir() + "viewer_snapshot_test.jpg";
    std::remove(file.c_str());
    // Nothing plays: nothing is saved.
    EXPECT_FALSE(pipeline.SaveSnapshot(file, 300));
    EXPECT_FALSE(std::ifstream(file).good());
    // An empty name is turned down before any request is placed, so this call does not wait the
    // 300 ms.
    EXPECT_FALSE(pipeline.SaveSnapshot("", 300));

    std::atomic<bool> feeding{true};
    // SaveSnapshot blocks until a picture is shown, so the frames must come from another thread.
    // The stamps step by 20 ms like the sleep, and 500 rounds limit the feeding to roughly ten
    // seconds.
    std::thread feeder([&] {
        const auto jpeg = GreyJpeg(320, 240, 200);
        for (int i = 0; feeding && i < 500; ++i) {
            Queue(f.manager, jpeg, i * 20);
            std::this_thread::sleep_for(20ms);
        }
    });
    // These checks are EXPECT and not ASSERT because an early return would destroy feeder while it
    // is still joinable, which ends the program.
    EXPECT_TRUE(pipeline.SaveSnapshot(file, 10000));
    // The picture is encoded but the file cannot be opened, so the stream stays failed and the
    // answer is false as soon as a picture was tried.
    EXPECT_FALSE(pipeline.SaveSnapshot(testing::TempDir() + "no-such-folder/x.jpg", 10000));
    feeding = false;
    feeder.join();

    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> out(kPictureBufferBytes);
    int w = 0, h = 0;
    ASSERT_EQ(CreateJpegDecoder()->Decode(saved.data(), saved.size(), out.data(), out.size(), w, h),
              DecodeResult::kPicture);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // Row 120, column 160 is the middle of the picture: (120 * 320 + 160) * 3 = 115680 is the
    // offset of its first byte. The tolerance of 6 allows for two lossy JPEG encodings.
    EXPECT_NEAR(out[(120 * 320 + 160) * 3], 200, 6);
    std::remove(file.c_str());
}

// Copies the samples during Play, since the pointer is only known to be good for the call, and
// locks because the test thread reads the vectors.
class RecordingSound : public SoundOutput {
public:
    bool Play(const int16_t* samples, size_t count, uint32_t stampMs) override
    {
        std::lock_guard<std::mutex> hold(lock);
        buffers.emplace_back(samples, samples + count);
        stamps.push_back(stampMs);
        return true;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return buffers.size();
    }
    std::mutex lock;
    std::vector<std::vector<int16_t>> buffers;
    std::vector<uint32_t> stamps;
};

void QueueAudio(CStreamManager& manager, const std::vector<uint8_t>& codes, int timeMs)
{
    AudioFrameRecord* r = manager.Audio().TakeFree(1000);
    ASSERT_NE(r, nullptr);
    std::copy(codes.begin(), codes.end(), r->data.begin());
    r->size = int(codes.size());
    r->timeMs = timeMs;
    manager.Audio().PutFilled(r);
}

TEST(AudioPipeline, LongFramesSpanSeveralBuffersShortOnesKeepTheirLengthAndMuteIsSilence)
{
    CStreamManager manager(nullptr, kCodecMpeg4Rtsp);
    RecordingSound sound;
    std::atomic<bool> mute{false};
    AudioPipeline pipeline(manager, sound, mute);
    // 0x80 is the mu-law code of the largest positive sample, 32124, so sound is easily told from
    // silence.
    QueueAudio(manager, std::vector<uint8_t>(2500, 0x80), 0);
    // All three buffers of the first frame must be out before mute is set, or part of it could be
    // silenced.
    ASSERT_TRUE(eventually([&] { return sound.count() == 3; }, 10s));
    mute = true;
    QueueAudio(manager, std::vector<uint8_t>(160, 0x80), 320);
    ASSERT_TRUE(eventually([&] { return sound.count() == 4; }, 10s));

    std::lock_guard<std::mutex> hold(sound.lock);
    EXPECT_EQ(sound.buffers[0].size(), 1024u);
    EXPECT_EQ(sound.buffers[1].size(), 1024u);
    EXPECT_EQ(sound.buffers[2].size(), 452u);
    EXPECT_EQ(sound.buffers[2].back(), 32124);
    std::vector<uint32_t> fromFirst;
    // The absolute stamps depend on when playback began, so only the distances from the first are
    // compared.
    for (uint32_t due : sound.stamps)
        fromFirst.push_back(due - sound.stamps[0]);
    // 1024 samples last 128 ms at 8 samples a millisecond, which gives 0, 128 and 256 within the
    // first frame; 320 is the second frame's own time.
    EXPECT_EQ(fromFirst, (std::vector<uint32_t>{0, 128, 256, 320}));
    EXPECT_EQ(sound.buffers[3], std::vector<int16_t>(160, 0));
}

} // namespace
} // namespace media
