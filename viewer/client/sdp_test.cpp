/*
 * Feeds SDP text to CMediaSession::CreateNew and compares the session and subsessions it returns
 * with expected values. One test runs a table of well-formed and malformed descriptions, the next
 * checks format parameters and session attributes, and the last goes on to Initiate, which needs a
 * stream manager. The tests share the two device descriptions, and each gets its own task loop and
 * environment from the fixture. Subsessions are compared by index, so the expected values stand in
 * the order of the m= lines.
 */
#include "media_session.h"
#include "rtp_source.h"
#include "stream_manager.h"
#include "task_loop.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The device's descriptions of its unicast and multicast streams.
const char kDeviceUnicast[] =
    "v=0\r\no=- 1797515432461345 1 IN IP4 192.168.127.100\r\ns=CH1 Unicast Stream\r\ni=/dev/vcodec\r\nt=0 0\r\n"
    "a=tool:KIVO Streamming Server V0.0.1\r\na=type:broadcast\r\na=control:*\r\na=range:npt=0-\r\n"
    "a=x-qt-text-nam:CH1 Unicast Stream\r\na=x-qt-text-inf:/dev/vcodec\r\n"
    "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 MP4V-ES/90000\r\n"
    "a=fmtp:96 profile-level-id=3;config=000001B003000001B50900000100000001200086C40007C5A10F0518\r\n"
    "a=control:track0\r\n"
    "m=audio 0 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:0 PCMU/8000/1\r\na=control:track1\r\n";

// Unlike the unicast text, this one names its ports and a group address. The video address has a
// "/16" suffix and the audio address has none, yet both must parse as 239.127.0.100.
const char kDeviceMulticast[] =
    "v=0\r\no=- 1797515432461370 1 IN IP4 192.168.127.100\r\ns=CH1 Multicast Stream\r\nt=0 0\r\n"
    "a=type:broadcast\r\na=control:*\r\na=range:npt=0-\r\n"
    "m=video 5556 RTP/AVP 96\r\nc=IN IP4 239.127.0.100/16\r\na=rtpmap:96 MP4V-ES/90000\r\n"
    "a=fmtp:96 profile-level-id=3;config=000001B0\r\na=control:track0\r\n"
    "m=audio 5558 RTP/AVP 0\r\nc=IN IP4 239.127.0.100\r\na=rtpmap:0 PCMU/8000/1\r\na=control:track1\r\n";

// One media description as parsed.
struct Media {
    std::string medium, codec, control;
    unsigned payload, frequency, channels;
    uint16_t port;
    const char* address; // the connection address text
    int addressSpecified;
};

// With parses false, CreateNew must return null and media stays empty. With parses true, an empty
// media list means a valid session without subsessions, as for the empty string.
struct Case {
    const char* name;
    std::string sdp;
    bool parses;
    std::vector<Media> media;
};

class Sdp : public ::testing::Test {
protected:
    // Declared before env_, because members are constructed in declaration order and env_ is built
    // from the loop; destruction runs the other way round.
    CTaskLoop loop_;
    CUsageEnvironment env_{loop_};
};

// Separates two kinds of bad input. A line that is not a lower-case key followed by "=" rejects
// the whole text, as does payload 98 without an rtpmap. Payload 128 or an unknown transport costs
// just that description: its "control:bad" must not leak into the audio that follows, which keeps
// "good". A connection address of 60 characters leaves the address empty but keeps the media,
// while a control value of 5000 characters must survive whole.
TEST_F(Sdp, ParsesTheDevicesDescriptionsAndMalformedVariants)
{
    // A minimal session head that parses by itself, so a rejected case fails because of the lines
    // added to it.
    const std::string v = "v=0\r\ns=x\r\n";
    const Case cases[] = {
        {"device unicast",
         kDeviceUnicast,
         true,
         {{"video", "MP4V-ES", "track0", 96, 90000, 1, 0, "0.0.0.0", 0},
          {"audio", "PCMU", "track1", 0, 8000, 1, 0, "0.0.0.0", 0}}},
        {"device multicast",
         kDeviceMulticast,
         true,
         {{"video", "MP4V-ES", "track0", 96, 90000, 1, 5556, "239.127.0.100", 1},
          {"audio", "PCMU", "track1", 0, 8000, 1, 5558, "239.127.0.100", 1}}},
        {"lower-case codec",
         v + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 mp4v-es/90000\r\n",
         true,
         {{"video", "MP4V-ES", "", 96, 90000, 1, 0, "", 0}}},
        {"rtpmap of another payload ignored",
         v + "m=audio 0 RTP/AVP 0\r\na=rtpmap:96 MP4V-ES/90000\r\n",
         true,
         {{"audio", "PCMU", "", 0, 8000, 1, 0, "", 0}}},
        {"static payload without rtpmap",
         v + "m=audio 0 RTP/AVP 10\n",
         true,
         {{"audio", "L16", "", 10, 44100, 2, 0, "", 0}}},
        {"dynamic payload without rtpmap", v + "m=audio 0 RTP/AVP 98\r\n", false, {}},
        {"payload above 127 drops its description",
         v +
             "m=video 0 RTP/AVP 128\r\na=rtpmap:128 MP4V-ES/90000\r\na=control:bad\r\nm=audio 0 RTP/AVP 0\r\n"
             "a=control:good\r\n",
         true,
         {{"audio", "PCMU", "good", 0, 8000, 1, 0, "", 0}}},
        {"unknown transport drops its description",
         v + "m=video 0 TCP/RTP 96\r\nm=audio 0 RTP/AVP 0\r\n",
         true,
         {{"audio", "PCMU", "", 0, 8000, 1, 0, "", 0}}},
        {"line without =", v + "garbage\r\nm=audio 0 RTP/AVP 0\r\n", false, {}},
        {"upper-case key", "V=0\r\n", false, {}},
        {"one character", v + "x\r\n", false, {}},
        {"connection address too long for its field",
         v + "m=audio 0 RTP/AVP 0\r\nc=IN IP4 " + std::string(60, '1') + "\r\n",
         true,
         {{"audio", "PCMU", "", 0, 8000, 1, 0, "", 0}}},
        {"long attribute values",
         v + "m=audio 0 RTP/AVP 0\r\na=control:" + std::string(5000, 'c') + "\r\n",
         true,
         {{"audio", "PCMU", std::string(5000, 'c'), 0, 8000, 1, 0, "", 0}}},
        {"no media", v, true, {}},
        {"empty", "", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CMediaSession> session = CMediaSession::CreateNew(env_, c.sdp.c_str());
        // ASSERT leaves the test at once, so a wrong outcome here also skips the later cases; the
        // trace above names the case that failed.
        ASSERT_EQ(session != nullptr, c.parses);
        if (!session)
            continue;
        // Must hold before the loop below, which indexes the subsessions by the expected count.
        ASSERT_EQ(session->SubsessionCount(), c.media.size());
        for (size_t i = 0; i < c.media.size(); ++i) {
            const Media& m = c.media[i];
            CMediaSubsession& s = session->Subsession(i);
            EXPECT_EQ(s.MediumName(), m.medium);
            EXPECT_EQ(s.CodecName(), m.codec);
            EXPECT_EQ(s.ControlPath(), m.control);
            EXPECT_EQ(s.RtpPayloadFormat(), m.payload);
            EXPECT_EQ(s.TimestampFrequency(), m.frequency);
            EXPECT_EQ(s.NumChannels(), m.channels);
            // The port of the m= line has to reach both places, the client port and the
            // connection: 5556 for the multicast video.
            EXPECT_EQ(s.ClientPortNum(), m.port);
            EXPECT_EQ(s.Connection().port, m.port);
            EXPECT_STREQ(s.Connection().address, m.address);
            EXPECT_EQ(s.Connection().addressSpecified, m.addressSpecified);
        }
    }
}

TEST_F(Sdp, KeepsFormatParametersAndSessionAttributes)
{
    // The text is irregular on purpose: spaces after "type:" and around the range, an empty
    // parameter between two semicolons, a parameter name in mixed case and octet-align without a
    // value.
    std::unique_ptr<CMediaSession> session = CMediaSession::CreateNew(
        env_,
        "v=0\r\na=type: broadcast\r\na=range: npt = 0 - 12.5\r\nm=video 0 RTP/AVP 96\r\n"
        "a=rtpmap:96 MP4V-ES/90000\r\n"
        "a=fmtp:96 profile-level-id=3;;config=000001B0;Sprop-Parameter-Sets=AbC;cpresent=0;octet-align\r\n"
        "a=x-dimensions:720,480\r\na=x-framerate:30\r\n");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->MediaSessionType(), "broadcast");
    EXPECT_FLOAT_EQ(session->MaxPlayEndTime(), 12.5f);
    const CMediaSubsession& video = session->Subsession(0);
    EXPECT_EQ(video.Fmtp().profileLevelId, 3u);
    // The hexadecimal digits come back in lower case, while the parameter sets on the next line
    // must keep their case, since "AbC" and "abc" would be different data.
    EXPECT_EQ(video.Fmtp().config, "000001b0");
    EXPECT_EQ(video.Fmtp().spropParameterSets, "AbC");
    EXPECT_FALSE(video.Fmtp().cpresent);
    // A parameter without "=" counts as switched on.
    EXPECT_EQ(video.Fmtp().octetAlign, 1u);
    EXPECT_EQ(video.VideoWidth(), 720);
    EXPECT_EQ(video.VideoHeight(), 480);
    EXPECT_EQ(video.FrameRate(), 30);
}

TEST_F(Sdp, InitiatesTheDevicesCodecsOnly)
{
    // Declared before the session and therefore destroyed after it, so the subsessions initiated
    // with this manager do not outlive it.
    CStreamManager manager(nullptr, kCodecMpeg4Rtsp);
    // Adds static payloads 8 and 26 to the device's two media, giving four subsessions in the
    // order of the mime array below.
    std::unique_ptr<CMediaSession> session = CMediaSession::CreateNew(env_,
                                                                      (std::string(kDeviceUnicast) +
                                                                       "m=audio 0 RTP/AVP 8\r\n"
                                                                       "m=video 0 RTP/AVP 26\r\n")
                                                                          .c_str());
    ASSERT_TRUE(session);
    ASSERT_EQ(session->SubsessionCount(), 4u);
    // A null entry marks the codec that Initiate must refuse, here payload 26.
    const char* mime[] = {"video/MP4V-ES", "audio/PCMU", "audio/PCMA", nullptr};
    for (size_t i = 0; i < 4; ++i) {
        CMediaSubsession& s = session->Subsession(i);
        SCOPED_TRACE(s.CodecName());
        EXPECT_EQ(s.Initiate(env_, manager), mime[i] != nullptr);
        if (mime[i] != nullptr) {
            EXPECT_STREQ(s.RtpSource()->MimeType(), mime[i]);
            EXPECT_NE(s.ClientPortNum(), 0); // the system chose one
        } else {
            // A refused subsession must be left as it was parsed, with no source and with port 0.
            EXPECT_EQ(s.RtpSource(), nullptr);
            EXPECT_EQ(s.ClientPortNum(), 0);
        }
    }
}

} // namespace
