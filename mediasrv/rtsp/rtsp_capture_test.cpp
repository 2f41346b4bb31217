// The capture thread's own rings served to a real player: chip frames go
// through ChannelSession (capture thread, header rewrite, System V rings) to
// the RTSP server and ffmpeg decodes every picture in order.
#include "capture_test_frames.h"
#include "capture_test_ipc.h"
#include "channel_session.h"
#include "media_session.h"
#include "rtsp_player_support.h"
#include "rtsp_server.h"

#include <chrono>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace rtsptest;

namespace {

using Clock = std::chrono::steady_clock;

// The codec device as a clock: chip frames of the source at 30 pictures and
// 31.25 audio frames a second, each handed over when it is due.
class PacedChipSource : public FrameSource {
public:
    explicit PacedChipSource(const std::vector<EsFrame>& frames)
    {
        for (const EsFrame& f : frames) {
            // The chip's key frames begin with the VO header: the capture thread
            // puts the device's VOS and VO headers in front.
            std::vector<uint8_t> es = f.bytes;
            if (f.key)
                es.erase(es.begin(), es.begin() + 10);
            es.resize((es.size() + 31) / 32 * 32, 0); // the chip's frames come in 32-byte units
            video_.push_back({es, f.key});
        }
        std::vector<uint8_t> tone = toneFrame();
        audio_.assign(tone.begin(), tone.end());
    }

    int open(const char*) override
    {
        start_ = Clock::now();
        return 1;
    }
    void close() override {}
    void restartEncoder() override {}
    void stopEncoder() override {}

    int nextFrame(uint8_t* record, int waitMs) override
    {
        auto videoDue = start_ + std::chrono::microseconds(33333) * videoCount_;
        auto audioDue = start_ + std::chrono::milliseconds(32) * audioCount_;
        bool video = videoDue <= audioDue;
        auto due = video ? videoDue : audioDue;
        if (due > Clock::now() + std::chrono::milliseconds(waitMs)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            return 0;
        }
        std::this_thread::sleep_until(due);
        capturetest::FrameSpec spec;
        if (video) {
            const auto& f = video_[videoCount_ % video_.size()];
            spec.streamId = media::kStreamMpeg4;
            spec.frameKind = media::kFrameKindVideo;
            spec.pictureCode = f.second ? media::kPictureCodeKey : 0;
            spec.pts = 90000 + 3000 * videoCount_;
            spec.picture = f.first;
            ++videoCount_;
        } else {
            spec.streamId = media::kStreamAudio;
            spec.frameKind = 1;
            spec.pts = 256 * 90000 / 8000 * audioCount_;
            spec.picture = audio_;
            ++audioCount_;
        }
        current_ = capturetest::chipFrame(spec);
        std::memcpy(record, current_.data(), kChipFrameRecordSize);
        return 1;
    }
    int readFrame(uint8_t* buffer, size_t room) override
    {
        std::memcpy(buffer, current_.data(), std::min(room, current_.size()));
        return 0;
    }
    void skipFrame() override {}

private:
    std::vector<std::pair<std::vector<uint8_t>, bool>> video_;
    std::vector<uint8_t> audio_;
    std::vector<uint8_t> current_;
    Clock::time_point start_;
    uint64_t videoCount_ = 0;
    uint64_t audioCount_ = 0;
};

TEST(CaptureToPlayer, FfmpegDecodesTheCaptureRings)
{
    Mpeg4Source source(60);
    ASSERT_EQ(source.frames.size(), 60u);
    TestStore store;
    capturetest::IpcObjects ipc;
    ipc.videoRing();
    ipc.audioRing();
    ipc.snapshotRing(-1);
    ipc.segment(ipc::kMotionMaskKey, ipc::kMotionMaskSize);
    ipc.semaphores(ipc::kMotionMaskSemKey, 1);
    ipc.segment(ipc::kIOStatusKey, ipc::kIOStatusSize);
    ipc.semaphores(ipc::kCodecLockSemKey, 1);

    UserAuthenticationDatabase db("SN0042", 0);
    std::unique_ptr<RTSPServer> server(RTSPServer::createNew(Port(0), &db));
    ASSERT_NE(server, nullptr);
    store.set("rtsp", "rtspport", std::to_string(server->getServerPort()));

    PacedChipSource chip(source.frames);
    std::unique_ptr<ChannelSession> channel(ChannelSession::createNew(server.get(), "/dev/vcodec", 0, &chip, nullptr));
    char isEncodeStart[2] = "0";
    CaptureSettings settings;
    settings.isEncodeStart = isEncodeStart;
    channel->setSettings(settings);
    ASSERT_EQ(channel->Initial(), 1);
    ASSERT_NE(channel->getMediaSession("udpstream"), nullptr);
    ASSERT_NE(channel->getMediaSession("multicaststream"), nullptr);
    server->addChannelSession(channel.get());
    ASSERT_EQ(server->Initial(), 1);

    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server->getServerPort()) + "/udpstream";
    source.expectSourcePictures(source.play(url, "tcp", 45), 45);

    server.reset(); // stops the capture thread
    channel.reset();
}

} // namespace
