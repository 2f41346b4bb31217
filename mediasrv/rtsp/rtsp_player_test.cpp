// Real players against the server: ffprobe and ffmpeg read a few seconds of
// MPEG-4 and mu-law over interleaved TCP and over UDP, with and without Digest
// credentials, and GStreamer's rtspsrc reads the video over TCP and UDP; every
// decoded picture must be one of the source's, in order.
#include "media_session.h"
#include "rtsp_player_support.h"
#include "rtsp_server.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace rtsptest;

namespace {

class PlayerTest : public ::testing::Test {
protected:
    static constexpr int kSourceFrames = 60;
    static constexpr size_t kFramesRead = 45;

    void SetUp() override
    {
        ASSERT_EQ(source_.hashes.size(), size_t(kSourceFrames));
        ASSERT_EQ(source_.frames.size(), size_t(kSourceFrames));
        channel_.startFeeding(source_.frames, 30, toneFrame(), 32);
        channel_.addServerMediaSession(ServerMediaSession::createNew("udpstream", "CH1 Unicast Stream", &channel_, 0));
        channel_.addServerMediaSession(
            ServerMediaSession::createNew("multicaststream", "CH1 Multicast Stream", &channel_, 1));
        server_.reset(RTSPServer::createNew(Port(0), &db_));
        ASSERT_NE(server_, nullptr);
        store_.set("rtsp", "rtspport", std::to_string(server_->getServerPort()));
        server_->addChannelSession(&channel_);
        ASSERT_EQ(server_->Initial(), 1);
    }
    void TearDown() override { server_.reset(); }

    std::string url(const std::string& credentials = "") const
    {
        return "rtsp://" + credentials + "127.0.0.1:" + std::to_string(server_->getServerPort()) + "/udpstream";
    }

    Mpeg4Source source_{kSourceFrames};
    TestStore store_;
    TestChannel channel_;
    UserAuthenticationDatabase db_{"SN0042", 0};
    std::unique_ptr<RTSPServer> server_;
};

TEST_F(PlayerTest, ProbeAndDecodeOverTcpAndUdp)
{
    ChildResult probe = runChild({"/usr/bin/ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                                  "stream=codec_name,width,height,sample_rate", "-of", "csv=p=0", url()},
                                 kToolLimit);
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_NE(probe.out.find("mpeg4,720,480"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("pcm_mulaw,8000"), std::string::npos) << probe.out;
    source_.expectSourcePictures(source_.play(url(), "tcp", kFramesRead), kFramesRead);
    source_.expectSourcePictures(source_.play(url(), "udp", kFramesRead), kFramesRead);
}

// On the way down rtspsrc's PAUSE and its shutdown run in two threads, and the
// shutdown's connection flush can cut the PAUSE short (reported by the pause
// or by the send under it, then by the TEARDOWN too): gst-launch then fails
// with only that write error although every picture arrived (checked below).
bool onlyPauseCutShort(const std::string& messages)
{
    std::istringstream in(messages);
    std::string line;
    bool pauseFailed = false;
    while (std::getline(in, line)) {
        if (line.rfind("ERROR: ", 0) == 0 &&
            line != "ERROR: from element /GstPipeline:pipeline0/GstRTSPSrc:rtspsrc0: Could not write to resource.")
            return false;
        pauseFailed = pauseFailed || line.find("gst_rtspsrc_pause ()") != std::string::npos ||
            line.find("gst_rtspsrc_try_send ()") != std::string::npos;
    }
    return pauseFailed;
}

TEST_F(PlayerTest, GstreamerDecodesOverTcpAndUdp)
{
    for (const char* protocols : {"tcp", "udp"}) {
        SCOPED_TRACE(protocols);
        ChildResult r = source_.playGst(url(), protocols, int(kFramesRead));
        ASSERT_TRUE(r.status == 0 || onlyPauseCutShort(r.out + r.err)) << r.out << r.err;
        source_.expectSourceHashes(source_.pictureHashes(), kFramesRead, true);
    }
}

TEST_F(PlayerTest, DigestCredentials)
{
    store_.set("security", "userpass01", "adminpass1");
    ChildResult refused = source_.play(url("admin:wrongpass@"), "tcp", kFramesRead);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("401"), std::string::npos) << refused.err;
    source_.expectSourcePictures(source_.play(url("admin:adminpass1@"), "tcp", kFramesRead), kFramesRead);
}

} // namespace
