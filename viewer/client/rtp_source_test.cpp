/*
 * Drives RTP reception from packet to finished frame: hand-made packets enter a source, and what
 * its sink queued in the stream manager is compared with the bytes they were cut from. Four tests
 * call PacketArrived directly with chosen arrival times, so reordering waits and audio times
 * depend on no real clock. The other two use loopback sockets, one for the datagram sent when UDP
 * reception starts and one for media interleaved on a TCP connection, which an event loop reads on
 * its own thread. StartPlaying comes before the first packet, because frames go only to a sink
 * that has asked for them.
 */
#include "client_test_support.h"
#include "frame_sink.h"
#include "rtp_source.h"
#include "stream_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::string;

// Lays out the fixed 12-byte RTP header, the CSRC list and the payload; the SSRC stays zero. With
// version 2 and two CSRCs the first byte is 2 << 6 | 2 = 0x82, and a set marker with type 96 gives
// 0x80 | 96 = 0xE0. The extension and padding bits are left clear, so a test that needs them sets
// them in byte 0 afterwards.
Bytes rtp(uint16_t sequence, uint32_t timestamp, bool marker, const Bytes& payload, uint8_t payloadType = 96,
          int csrcCount = 0, int version = 2)
{
    Bytes p(12, '\0');
    p[0] = char(version << 6 | csrcCount);
    p[1] = char((marker ? 0x80 : 0) | payloadType);
    storeBe16(reinterpret_cast<uint8_t*>(&p[2]), sequence);
    storeBe32(reinterpret_cast<uint8_t*>(&p[4]), timestamp);
    p += Bytes(size_t(4 * csrcCount), 'C');
    return p + payload;
}

// A video frame as the device sends it to this viewer: the PES header with
// the private area (capture time `seconds`), then the picture's bytes.
Bytes pesFrame(uint32_t seconds, size_t pictureBytes)
{
    Bytes f(media::kPesHeaderSize, '\0');
    auto* h = reinterpret_cast<uint8_t*>(&f[0]);
    h[2] = 1;
    h[3] = char(media::kStreamMpeg4);
    h[8] = media::kPesHeaderDataLength;
    storeBe32(h + media::kPrivateAreaOffset, seconds);
    // The filler letter follows from seconds, 'b' for 1 and 'c' for 2, so a mix-up of two frames
    // shows in the comparison.
    Bytes picture = "\x00\x00\x01\xB6" + Bytes(pictureBytes, char('a' + seconds % 26));
    return f + picture.substr(0, pictureBytes);
}

struct Packet {
    uint16_t sequence;
    bool marker;
    Bytes payload;
    // Passed to PacketArrived as the receive time; the test never sleeps for it.
    uint32_t atMs;
};

class RtpReception : public ::testing::Test {
protected:
    // Leaves the shared socket with nobody to send to when a source starts on it.
    RtpReception() { socket_.RemoveAllDestinations(); }

    // The frames the manager queued, whole.
    std::vector<Bytes> videoFrames()
    {
        std::vector<Bytes> out;
        // A timeout of 0 takes only what is queued already. The bytes are copied out before
        // Release gives the record back.
        while (VideoFrameRecord* r = manager_.Video().TakeFilled(0)) {
            out.emplace_back(reinterpret_cast<const char*>(r->data.data()), size_t(r->totalSize));
            manager_.Video().Release(r);
        }
        return out;
    }

    // Declaration order matters: env_ refers to loop_ and socket_ is built on env_, so each must
    // be constructed before, and destroyed after, those that use it.
    CTaskLoop loop_;
    CUsageEnvironment env_{loop_};
    CStreamManager manager_{nullptr, kCodecMpeg4Rtsp};
    CGroupSocket socket_{env_, clienttest::Loopback(), 0, 255, nullptr};
};

TEST_F(RtpReception, AssemblesVideoFramesAndDropsBrokenOnes)
{
    const Bytes a = pesFrame(1, 3000), b = pesFrame(2, 500);
    // Two full fragments of 1400 bytes and the remainder, which carries the marker in the cases
    // below.
    const Bytes a1 = a.substr(0, 1400), a2 = a.substr(1400, 1400), a3 = a.substr(2800);
    const struct {
        const char* name;
        std::vector<Packet> packets;
        std::vector<Bytes> frames;
    } cases[] = {
        {"one packet a frame", {{1, true, a, 0}, {2, true, b, 0}}, {a, b}},
        {"fragments in order", {{1, false, a1, 0}, {2, false, a2, 0}, {3, true, a3, 0}, {4, true, b, 0}}, {a, b}},
        {"fragments out of order", {{1, false, a1, 0}, {3, true, a3, 0}, {2, false, a2, 0}}, {a}},
        {"lost fragment drops its frame", {{1, false, a1, 0}, {3, true, a3, 0}, {4, true, b, 2000}}, {b}},
        {"reception starting inside a frame", {{7, false, a2, 0}, {8, true, a3, 0}, {9, true, b, 0}}, {b}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMpeg4VideoRtpSource source(env_, socket_, 96, 90000, manager_);
        // One second in microseconds. In the lost-fragment case packet 4 arrives at 2000 ms, past
        // that wait, so packet 2 is given up, its frame is dropped and b still comes out.
        source.SetReorderingThreshold(1000000);
        CFrameSink sink(800000, manager_);
        ASSERT_TRUE(sink.StartPlaying(source));
        for (const Packet& p : c.packets) {
            Bytes packet = rtp(p.sequence, 90000 * p.sequence, p.marker, p.payload);
            source.PacketArrived(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), p.atMs);
        }
        EXPECT_EQ(videoFrames(), c.frames);
    }
}

TEST_F(RtpReception, IgnoresPacketsOfAnotherTypeOrVersionAndSkipsWhatIsNotPayload)
{
    CMpeg4VideoRtpSource source(env_, socket_, 96, 90000, manager_);
    CFrameSink sink(800000, manager_);
    ASSERT_TRUE(sink.StartPlaying(source));
    const Bytes a = pesFrame(1, 100), b = pesFrame(2, 100), c = pesFrame(3, 100);
    // With a header extension of one word and two bytes of padding.
    Bytes extended = rtp(4, 180, true, Bytes("\xBE\xDE\x00\x01XXXX", 8) + c + Bytes("\x00\x02", 2));
    // 0x30 sets the padding bit (0x20) and the extension bit (0x10). The final byte 2 counts
    // itself, so two bytes go from the end and eight from the front, leaving exactly c.
    extended[0] = char(extended[0] | 0x30);
    Bytes runaway = rtp(5, 270, true, Bytes("\xBE\xDE\x7F\xFF", 4) + a);
    // The extension claims 0x7FFF words, 131068 bytes, far more than the packet holds.
    runaway[0] = char(runaway[0] | 0x10);
    Bytes overpadded = rtp(6, 360, true, a.substr(0, 20) + "\xff");
    // The last byte asks for 255 bytes of padding in a packet of 33.
    overpadded[0] = char(overpadded[0] | 0x20);
    // Frame a travels only in packets that must be refused, so its appearance in the queue would
    // show which check failed. The 3-byte packet is shorter than the fixed header.
    for (const Bytes& packet : {rtp(1, 0, true, a, 0), rtp(2, 0, true, a, 96, 0, 1), Bytes("\x80\x60\x00", 3),
                                rtp(3, 90, true, b, 96, 2), extended, runaway, overpadded}) {
        source.PacketArrived(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), 0);
    }
    VideoFrameRecord* r = manager_.Video().TakeFilled(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(r->data.data()), size_t(r->totalSize)), b);
    EXPECT_EQ(r->timeMs, 1); // RTP time 90 at 90 kHz
    EXPECT_EQ(r->captureSeconds, 2u);
    manager_.Video().Release(r);
    EXPECT_EQ(videoFrames(), std::vector<Bytes>{c});
}

TEST_F(RtpReception, CutsAFrameLargerThanTheSinkAndDropsItsRest)
{
    CMpeg4VideoRtpSource source(env_, socket_, 96, 90000, manager_);
    CFrameSink sink(300, manager_);
    ASSERT_TRUE(sink.StartPlaying(source));
    const Bytes big = pesFrame(1, 396), next = pesFrame(2, 100);
    // Of the 300 bytes the sink accepts, the first packet fills 250 and the second 50 of its 125.
    // The third must not be taken for a new frame, and the next frame must arrive whole.
    for (const Bytes& packet : {rtp(1, 0, false, big.substr(0, 250)), rtp(2, 0, false, big.substr(250, 125)),
                                rtp(3, 0, true, big.substr(375)), rtp(4, 90, true, next)}) {
        source.PacketArrived(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), 0);
    }
    EXPECT_EQ(videoFrames(), (std::vector<Bytes>{big.substr(0, 300), next}));
}

TEST_F(RtpReception, TimesAudioFramesFromTheFirstPacketsArrival)
{
    CSimpleRtpSource source(env_, socket_, 0, 8000, "audio/PCMU", manager_);
    CFrameSink sink(800000, manager_);
    ASSERT_TRUE(sink.StartPlaying(source));
    const Bytes tone(800, '\x55');
    for (uint16_t i = 0; i < 3; ++i) {
        // At 8000 Hz, 800 ticks are 100 ms. The packets arrive only 7 ms apart, so the expected
        // 5000, 5100 and 5200 can come only from the first arrival plus the timestamp distance.
        Bytes packet = rtp(i, 1000 + 800u * i, true, tone, 0);
        source.PacketArrived(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), 5000 + 7u * i);
    }
    for (int expected : {5000, 5100, 5200}) {
        AudioFrameRecord* r = manager_.Audio().TakeFilled(0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->timeMs, expected);
        EXPECT_EQ(Bytes(reinterpret_cast<const char*>(r->data.data()), size_t(r->size)), tone);
        manager_.Audio().Release(r);
    }
}

TEST_F(RtpReception, OpensTheWayForUnicastUdpOnly)
{
    CGroupSocket device(env_, clienttest::Loopback(), 0, 255, nullptr);
    uint16_t devicePort = 0;
    ASSERT_TRUE(GetSourcePort(device.Socket(), devicePort));
    // UDP runs first and its datagram is read, so the device socket is empty when the TCP pass
    // checks that nothing arrives.
    for (int tcp : {0, 1}) {
        SCOPED_TRACE(tcp ? "media over TCP" : "media over UDP");
        manager_.SetTcpFlag(tcp);
        CGroupSocket own(env_, clienttest::Loopback(), 0, 255, nullptr);
        own.ChangeDestination(clienttest::Loopback(), devicePort, -1);
        CMpeg4VideoRtpSource source(env_, own, 96, 90000, manager_);
        CFrameSink sink(800000, manager_);
        ASSERT_TRUE(sink.StartPlaying(source));
        if (tcp) {
            EXPECT_EQ(WaitSocket(device.Socket(), false, 200), 0);
        } else {
            char got[8];
            size_t n = 0;
            ASSERT_EQ(device.HandleRead(got, sizeof got, n), CGroupSocket::ReadResult::Datagram);
            EXPECT_EQ(Bytes(got, n), "\r\n\r\n");
        }
    }
}

// Interleaved media and a reply on one TCP connection, written a few bytes
// at a time so that every field is split across reads.
TEST_F(RtpReception, ReadsInterleavedFramesSplitAcrossReads)
{
    clienttest::TcpPair connection;
    ASSERT_NE(connection.b, kNoSocket);
    manager_.SetTcpFlag(1);
    CMpeg4VideoRtpSource video(env_, socket_, 96, 90000, manager_);
    CGroupSocket audioSocket(env_, clienttest::Loopback(), 0, 255, nullptr);
    CSimpleRtpSource audio(env_, audioSocket, 0, 8000, "audio/PCMU", manager_);
    video.Interface().SetStreamSocket(connection.b, 0);
    audio.Interface().SetStreamSocket(connection.b, 2);
    CFrameSink videoSink(800000, manager_), audioSink(800000, manager_);
    ASSERT_TRUE(videoSink.StartPlaying(video));
    ASSERT_TRUE(audioSink.StartPlaying(audio));

    auto frame = [](uint8_t channel, const Bytes& packet) {
        // The interleaved header: '$', channel, then the length with its high byte first. A packet
        // of 1412 bytes gives 0x05 0x84.
        return Bytes("$") + char(channel) + char(packet.size() >> 8) + char(packet.size() & 0xFF) + packet;
    };
    const Bytes a = pesFrame(1, 2000), b = pesFrame(2, 100), tone(160, '\x7f');
    // The server's RTCP on a channel nobody reads, with bytes that look like framing.
    const Bytes senderReport("\x80\xC8\x00\x06$\x00\x05\x52RTSP/1.0 200", 20);
    // The reply sits between two fragments of one video frame, and the frames on channels 1 and 5
    // must be skipped by their length, without searching their content for '$' or a reply.
    const Bytes stream = frame(0, rtp(1, 0, false, a.substr(0, 1400))) + "RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n" +
        frame(2, rtp(1, 0, true, tone, 0)) + frame(1, senderReport) + frame(5, "unclaimed channel") +
        frame(0, rtp(2, 0, true, a.substr(1400))) + frame(0, rtp(3, 90, true, b));
    std::thread writer([&] {
        // Three bytes per write are fewer than the four-byte interleaved header, so no single
        // write holds a whole one.
        for (size_t at = 0; at < stream.size(); at += 3) {
            clienttest::SendAll(connection.a, stream.substr(at, 3));
            SleepMs(at % 300 == 0 ? 1 : 0);
        }
    });
    std::thread reader([&] { loop_.Run(); });
    std::vector<Bytes> frames;
    for (int i = 0; i < 2; ++i)
        if (VideoFrameRecord* r = manager_.Video().TakeFilled(10000)) {
            frames.emplace_back(reinterpret_cast<const char*>(r->data.data()), size_t(r->totalSize));
            manager_.Video().Release(r);
        }
    AudioFrameRecord* sound = manager_.Audio().TakeFilled(10000);
    writer.join();
    EXPECT_EQ(frames, (std::vector<Bytes>{a, b}));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(sound->data.data()), size_t(sound->size)), tone);
    {
        std::lock_guard<std::mutex> hold(manager_.Signals().lock);
        EXPECT_EQ(manager_.Signals().replySeen, 1);
    }
    EXPECT_EQ(manager_.Signals().connectionLost, 0);

    // The device closing the connection is a lost connection.
    CloseSocket(connection.a);
    connection.a = kNoSocket;
    // Unsigned subtraction keeps the 10-second limit right even if the tick count wraps.
    const uint32_t start = TickCountMs();
    while (!manager_.Signals().connectionLost && TickCountMs() - start < 10000)
        SleepMs(5);
    EXPECT_EQ(manager_.Signals().connectionLost, 1);
    // Ends loop_.Run(), without which the join below would not return.
    loop_.StopEvent().Set();
    reader.join();
}

} // namespace
