// The stream session against gst-rtsp-server (bench's gst_rtsp_peer), a
// server that writes its Transport fields in another order than the device
// and sends RTCP on the interleaved connection: the session plays its MPEG-4
// and mu-law tracks over interleaved TCP and over the HTTP tunnel, and each
// track's frames arrive whole in its own queue of the stream manager.
#include "bounded_waits.h"
#include "child_process.h"
#include "client_test_support.h"
#include "stream_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using clienttest::NoRenderers;
using clienttest::Reports;
using namespace std::chrono_literals;
using Bytes = std::string;

constexpr int kPeerPort = 8554;
constexpr size_t kVideoFrames = 30;
constexpr size_t kFramesToSee = 10;
constexpr char kAudioByte = '\xD5';
constexpr size_t kAudioFrameBytes = 160;

const Bytes kPictureStart("\x00\x00\x01\xB6", 4);
const Bytes kConfiguration("\x00\x00\x01\xB0\x01\x00\x00\x01\xB5\x09\x00\x00\x01\x00\x00\x00\x01\x20\x08\xC8"
                           "\x0D\x40\xA4\x10\x78\x51\x18\x63",
                           28);

// MPEG-4 pictures larger than a packet, each with a body of its own.
std::vector<Bytes> pictures()
{
    std::vector<Bytes> out;
    for (size_t i = 0; i < kVideoFrames; ++i) {
        Bytes picture = kPictureStart + (i == 0 ? '\x10' : '\x50') + "picture " + std::to_string(i);
        out.push_back(picture + Bytes(2000 - picture.size(), 'V'));
    }
    return out;
}

// The pictures in a received frame: the payloader may keep the configuration
// (the first frame carries it) and put several pictures in one frame.
std::vector<Bytes> splitPictures(Bytes frame)
{
    if (frame.rfind(kConfiguration, 0) == 0)
        frame.erase(0, kConfiguration.size());
    std::vector<Bytes> out;
    for (size_t at = 0; at < frame.size();) {
        size_t next = std::min(frame.find(kPictureStart, at + 1), frame.size());
        out.push_back(frame.substr(at, next - at));
        at = next;
    }
    return out;
}

// A frames file of the peer: each frame behind its 4-byte big-endian length.
void writeFrames(const std::string& path, const std::vector<Bytes>& frames)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    for (const Bytes& frame : frames) {
        const uint32_t n = uint32_t(frame.size());
        const unsigned char length[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        std::fwrite(length, 1, 4, f);
        std::fwrite(frame.data(), 1, frame.size(), f);
    }
    ASSERT_EQ(std::fclose(f), 0);
}

class SessionAgainstGstServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/viewer_gst_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        std::vector<Bytes> video = pictures();
        video[0] = kConfiguration + video[0];
        writeFrames(folder_ + "/video.frames", video);
        writeFrames(folder_ + "/audio.frames", std::vector<Bytes>(50, Bytes(kAudioFrameBytes, kAudioByte)));
        ASSERT_TRUE(peer_.start(
            {GST_RTSP_PEER, std::to_string(kPeerPort), folder_ + "/video.frames", folder_ + "/audio.frames"}));
        ASSERT_TRUE(testsupport::eventually([&] { return peer_.out().find("serving") != std::string::npos; }, 30s))
            << peer_.out() << peer_.err();
    }
    void TearDown() override
    {
        peer_.stop();
        std::filesystem::remove_all(folder_);
    }

    // Plays over interleaved TCP until kFramesToSee frames of each track came.
    void play(const std::string& address, uint16_t tunnelPort, std::vector<Bytes>& video, std::vector<Bytes>& audio)
    {
        NoRenderers host;
        Reports reports;
        CStreamSession session(&reports, kCodecMpeg4Rtsp, host);
        session.serverAddress = address;
        session.streamOverTcp = 1;
        session.Manager().httpPort = tunnelPort;
        session.Manager().SetCallback(&reports, Reports::record);
        ASSERT_TRUE(session.Start());
        ASSERT_TRUE(testsupport::eventually([&] { return reports.has(kReportStatus, kStatusPlaying); }, 15s))
            << peer_.err();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while ((video.size() < kFramesToSee || audio.size() < kFramesToSee) &&
               std::chrono::steady_clock::now() < deadline) {
            CStreamManager& m = session.Manager();
            if (VideoFrameRecord* r = m.Video().TakeFilled(10)) {
                video.emplace_back(reinterpret_cast<const char*>(r->data.data()), size_t(r->totalSize));
                m.Video().Release(r);
            }
            if (AudioFrameRecord* r = m.Audio().TakeFilled(10)) {
                audio.emplace_back(reinterpret_cast<const char*>(r->data.data()), size_t(r->size));
                m.Audio().Release(r);
            }
        }
        session.Shutdown();
        EXPECT_FALSE(reports.has(kReportConnectionLost, 0));
    }

    std::string folder_;
    testsupport::ChildProcess peer_;
};

TEST_F(SessionAgainstGstServer, PlaysBothTracksOverInterleavedTcpAndTheHttpTunnel)
{
    const std::vector<Bytes> sent = pictures();
    const std::string path = "/udpstream";
    const struct {
        const char* name;
        std::string address;
        uint16_t tunnelPort;
    } cases[] = {
        {"interleaved tcp", "127.0.0.1:" + std::to_string(kPeerPort) + path, 0},
        // Nothing listens at the URL's port: everything goes through the
        // tunnel, which the server takes on its RTSP port.
        {"http tunnel", "127.0.0.1:1" + path, kPeerPort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> video, audio;
        play(c.address, c.tunnelPort, video, audio);
        ASSERT_GE(video.size(), kFramesToSee);
        ASSERT_GE(audio.size(), kFramesToSee);
        // Each picture whole (the live peer drops what its source queue cannot hold, so not every one comes).
        for (const Bytes& frame : video)
            for (const Bytes& picture : splitPictures(frame))
                EXPECT_NE(std::find(sent.begin(), sent.end(), picture), sent.end()) << picture;
        for (const Bytes& frame : audio) {
            EXPECT_FALSE(frame.empty());
            EXPECT_EQ(frame, Bytes(frame.size(), kAudioByte));
        }
    }
}

} // namespace
