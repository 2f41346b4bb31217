// The native driver: the portable video and audio engines behind the stream
// client, against the device's own programs. Ten seconds of MPEG-4 and sound
// over RTSP, then MJPEG from the push server; every picture decodes, pictures
// are shown at the pace of their capture times, and the test pattern's flash
// is shown when its tone is heard.
#include "bounded_waits.h"
#include "device_under_test.h"
#include "g711.h"
#include "http_media_pull.h"
#include "media_recorder.h"
#include "stream_manager.h"
#include "stream_session.h"
#include "talk_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

constexpr int kHttpPort = 18280;
constexpr int kRtspPort = 8554;
constexpr char kMjpeg[] = "1,[1,1,(1,2)]";
constexpr auto kPlayTime = 10s;
// How far the flash and its tone may lie apart when due to be shown and played.
constexpr int64_t kAvToleranceUs = 150000;

// The control's part: a video window and an audio player on the engines.
class DriverHost : public IStreamHost {
public:
    explicit DriverHost(MediaRecorder& recorder) : recorder_(recorder) {}
    std::unique_ptr<IMediaRenderer> CreateVideoWindow(CStreamManager& manager, bool jpeg) override
    {
        auto window = std::make_unique<media::VideoPipeline>(manager, jpeg, recorder_, switches_);
        video = window.get();
        return window;
    }
    std::unique_ptr<IMediaRenderer> CreateAudioPlayer(CStreamManager& manager) override
    {
        return std::make_unique<media::AudioPipeline>(manager, recorder_, mute_);
    }
    void StreamStarted() override {}

    media::VideoPipeline* video = nullptr;

private:
    MediaRecorder& recorder_;
    media::VideoSwitches switches_;
    std::atomic<bool> mute_{false};
};

struct Statuses {
    std::mutex lock;
    std::vector<int> seen;
    static void Record(void* self, int type, int, int, int value)
    {
        auto& s = *static_cast<Statuses*>(self);
        std::lock_guard<std::mutex> hold(s.lock);
        if (type == kReportStatus)
            s.seen.push_back(value);
    }
    bool Has(int value)
    {
        std::lock_guard<std::mutex> hold(lock);
        return std::find(seen.begin(), seen.end(), value) != seen.end();
    }
};

std::string Folder(const std::string& name)
{
    const std::string folder = testing::TempDir() + name;
    mkdir(folder.c_str(), 0755);
    return folder;
}

size_t FileSize(const std::string& path)
{
    struct stat s {};
    return stat(path.c_str(), &s) == 0 ? size_t(s.st_size) : 0;
}

class MediaAgainstDevice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device_.start({"vcodecd", "ctlhub", "mediasrv"})) << device_.failure(); }
    testsupport::DeviceUnderTest device_{
        {{"http", "httpport", std::to_string(kHttpPort)}, {"rtsp", "rtspport", std::to_string(kRtspPort)}}};
};

TEST_F(MediaAgainstDevice, TenSecondsOfMpeg4AndSoundThenMjpeg)
{
    {
        SCOPED_TRACE("MPEG-4 over RTSP");
        const std::string folder = Folder("viewer_media_rtsp");
        MediaRecorder recorder(folder);
        DriverHost host(recorder);
        Statuses statuses;
        CStreamSession session(&statuses, kCodecMpeg4Rtsp, host);
        session.serverAddress = "127.0.0.1:" + std::to_string(kRtspPort) + "/udpstream";
        session.Manager().SetCallback(&statuses, Statuses::Record);
        ASSERT_TRUE(eventually([&] { return session.Start(); }, 10s));
        ASSERT_TRUE(eventually([&] { return statuses.Has(kStatusPlaying); }, 20s)) << device_.log("mediasrv");
        // At least the play time, and until five flashes and tones have come: a
        // busy machine makes fewer pictures, and may skip a flash's.
        const auto playStart = std::chrono::steady_clock::now();
        eventually(
            [&] {
                return std::chrono::steady_clock::now() - playStart >= kPlayTime &&
                    recorder.FlashOnsets().size() >= 6 && recorder.ToneOnsets().size() >= 6;
            },
            3 * kPlayTime);
        const double playedSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - playStart).count();
        ASSERT_NE(host.video, nullptr);
        const unsigned decoded = host.video->PicturesDecoded(), undecoded = host.video->FramesWithoutPicture();
        session.Shutdown();

        // 29.97 pictures a second; a busy machine (or a sanitizer build of the
        // device) makes fewer, and every one of them decodes.
        EXPECT_GE(decoded, 90u);
        EXPECT_EQ(undecoded, 0u);

        const auto pictures = recorder.Pictures();
        ASSERT_GE(pictures.size(), 90u);
        // Pacing: no picture is shown before it is due, and the moments they
        // are due follow their capture times without drifting away.
        std::vector<int64_t> early, toCapture;
        for (const auto& p : pictures) {
            early.push_back(p.dueUs - p.shownUs);
            toCapture.push_back((p.dueUs - pictures[0].dueUs) - (p.captureUs - pictures[0].captureUs));
        }
        EXPECT_LE(*std::max_element(early.begin(), early.end()), 1000) << "shown before its time";
        const auto median = [](std::vector<int64_t> v, size_t from, size_t to) {
            std::sort(v.begin() + long(from), v.begin() + long(to));
            return v[(from + to) / 2];
        };
        const size_t n = toCapture.size();
        EXPECT_LE(std::abs(median(toCapture, 0, n / 4) - median(toCapture, n - n / 4, n)), 30000)
            << "drifting from the capture times";

        // The flash and its tone, once a second, due together.
        const auto flashes = recorder.FlashOnsets();
        const auto tones = recorder.ToneOnsets();
        EXPECT_GE(flashes.size(), 5u);
        EXPECT_GE(tones.size(), 5u);
        // (A tone counts from 400 ms of quiet on, so the first second may have none.)
        int paired = 0;
        for (int64_t f : flashes) {
            if (tones.empty() || f < tones.front() - kAvToleranceUs)
                continue;
            int64_t nearest = INT64_MAX;
            for (int64_t t : tones)
                nearest = std::min(nearest, std::abs(t - f));
            EXPECT_LE(nearest, kAvToleranceUs) << "flash due at " << (f - flashes.front()) / 1000 << " ms";
            ++paired;
        }
        EXPECT_GE(paired, 5);

        // What the driver wrote: pictures and the sound it played.
        EXPECT_GT(FileSize(folder + "/picture0000.jpg"), 1000u);
        EXPECT_GT(FileSize(folder + "/picture0080.jpg"), 1000u);
        const size_t samples = recorder.SamplesPlayed();
        EXPECT_GE(samples, size_t(8000 * (playedSeconds - 2)))
            << "about as long as it played: " << playedSeconds << " s";
        EXPECT_LE(samples, size_t(8000 * (playedSeconds + 2)));
        recorder.FinishWav();
        EXPECT_EQ(FileSize(folder + "/sound.wav"), 44 + samples * 2);
    }
    {
        SCOPED_TRACE("MJPEG over HTTP");
        ASSERT_TRUE(device_.commit({{"video", "codectype", kMjpeg}})) << device_.failure();
        ASSERT_TRUE(device_.waitLive("additional", "streamstatus", "1", 20s)) << device_.log("mediasrv");
        MediaRecorder recorder(Folder("viewer_media_mjpeg"));
        DriverHost host(recorder);
        Statuses statuses;
        CStreamManager manager(&statuses, kCodecMjpegHttp);
        manager.httpPort = kHttpPort;
        manager.SetCallback(&statuses, Statuses::Record);
        CHttpMediaPull pull("127.0.0.1", host, CHttpMediaPull::kVideo, manager);
        ASSERT_TRUE(pull.Start());
        pull.CreateRenderer();
        ASSERT_TRUE(pull.Resume());
        ASSERT_TRUE(eventually([&] { return recorder.Pictures().size() >= 60; }, 30s)) << device_.log("mediasrv");
        ASSERT_NE(host.video, nullptr);
        const unsigned undecoded = host.video->FramesWithoutPicture();
        pull.Stop();
        pull.DestroyRenderer();
        pull.Close();
        EXPECT_EQ(undecoded, 0u);
        const auto pictures = recorder.Pictures();
        EXPECT_TRUE(std::any_of(pictures.begin(), pictures.end(), [](const auto& p) { return p.flash; }));
        EXPECT_TRUE(std::any_of(pictures.begin(), pictures.end(), [](const auto& p) { return !p.flash; }));
    }
}

// Every picture size of the Video page, in both video standards where the
// height differs, reaches the screen at the size the device encodes.
TEST_F(MediaAgainstDevice, ShowsEveryPictureSizeOfTheVideoPage)
{
    struct Case {
        const char *size, *modulation;
        int width, height;
    } cases[] = {
        {"1", "1", 720, 480}, {"2", "1", 640, 480}, {"3", "1", 360, 240}, {"4", "1", 320, 240},
        {"5", "1", 704, 480}, {"3", "2", 360, 288}, {"5", "2", 704, 576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("size ") + c.size + ", modulation " + c.modulation);
        ASSERT_TRUE(device_.commit(
            {{"video", "codectype", kMjpeg}, {"video", "size", c.size}, {"video", "modulation", c.modulation}}))
            << device_.failure();
        ASSERT_TRUE(device_.waitLive("additional", "streamstatus", "1", 20s)) << device_.log("mediasrv");
        MediaRecorder recorder(Folder("viewer_media_size"));
        DriverHost host(recorder);
        CStreamManager manager(nullptr, kCodecMjpegHttp);
        manager.httpPort = kHttpPort;
        CHttpMediaPull pull("127.0.0.1", host, CHttpMediaPull::kVideo, manager);
        ASSERT_TRUE(pull.Start());
        pull.CreateRenderer();
        ASSERT_TRUE(pull.Resume());
        const bool shown = eventually(
            [&] {
                const auto pictures = recorder.Pictures();
                return std::any_of(pictures.begin(), pictures.end(),
                                   [&](const auto& p) { return p.width == c.width && p.height == c.height; });
            },
            20s);
        const unsigned refused = host.video ? host.video->PicturesRefused() : 0;
        pull.Stop();
        pull.DestroyRenderer();
        pull.Close();
        EXPECT_TRUE(shown) << c.width << "x" << c.height << " not shown\n" << device_.log("mediasrv");
        EXPECT_EQ(refused, 0u);
    }
}

TEST_F(MediaAgainstDevice, TalkReachesTheLoudspeakerOnlyWhileOnAndStopsCleanly)
{
    const std::vector<int16_t> tone = [] {
        std::vector<int16_t> t(512);
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = int16_t(i % 8 < 4 ? 12000 : -12000);
        return t;
    }();
    const std::string speaker = device_.root.file("/var/log/speaker.ulaw");
    media::TalkSender talk("127.0.0.1", kHttpPort, "", "");
    talk.Queue(tone.data(), tone.size()); // not talking yet: dropped
    ASSERT_TRUE(talk.Start()) << device_.log("mediasrv");
    EXPECT_TRUE(talk.Talking());
    for (int i = 0; i < 16; ++i) { // about a second, at the pace of a microphone
        talk.Queue(tone.data(), tone.size());
        std::this_thread::sleep_for(64ms);
    }
    ASSERT_TRUE(eventually([&] { return talk.BytesSent() == 16 * tone.size(); }, 10s)) << talk.BytesSent();
    ASSERT_TRUE(eventually([&] { return FileSize(speaker) >= 8 * tone.size(); }, 10s))
        << FileSize(speaker) << " bytes played\n"
        << device_.log("mediasrv");
    talk.Stop();
    EXPECT_FALSE(talk.Talking());
    talk.Queue(tone.data(), tone.size()); // after Stop: dropped
    EXPECT_EQ(talk.BytesSent(), 16 * tone.size());
    // What the loudspeaker got is the square wave's mu-law codes.
    std::ifstream in(speaker, std::ios::binary);
    std::string played((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(played.find(std::string(4, char(media::LinearToMuLaw(12000)))), std::string::npos);
    EXPECT_NE(played.find(std::string(4, char(media::LinearToMuLaw(-12000)))), std::string::npos);
    // A device that cannot be reached: no talk.
    media::TalkSender nowhere("127.0.0.1", 9, "", "");
    EXPECT_FALSE(nowhere.Start());
    EXPECT_FALSE(nowhere.Talking());
}

TEST(TalkRequest, HeadCarriesTheSoundsTypeAndNoLength)
{
    EXPECT_EQ(media::TalkSender::RequestHead("10.0.0.5", "Authorization: Basic YTpi\r\n"),
              "POST /kivo-cgi/audiopost.cgi HTTP/1.1\r\nHOST: 10.0.0.5\r\nConnection:Keep-Alive\r\n"
              "Content-type: audio/pcmu\r\nAuthorization: Basic YTpi\r\n\r\n");
}

} // namespace
