/*
 * Pushes hand-built and captured frames into a CStreamManager and inspects the records that come
 * out of its filled lists. FrameBuilder makes MPEG-4 style frames with chosen header fields, and
 * the JPEG test embeds the same header in a picture. Everything runs on one thread without a
 * consumer, so a record is ready as soon as a Put call returns. Tests that go on using a pool must
 * release what they take, because a record kept back is missing for later frames.
 */
#include "stream_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A PES header of a stored video frame with its private area; at least
// `headerDataLength` + 9 bytes, then `payload` bytes.
struct FrameBuilder {
    Bytes bytes;
    // Payload bytes are 0xAB and header bytes 0, so by default no window is configured and the
    // item list is empty. The length byte excludes the nine fixed bytes: 95 gives a header of 104.
    explicit FrameBuilder(uint8_t headerDataLength = media::kPesHeaderDataLength, size_t payload = 100)
        : bytes(size_t(headerDataLength) + media::kPesFixedSize + payload, 0xAB)
    {
        std::fill(bytes.begin(), bytes.begin() + headerDataLength + media::kPesFixedSize, 0);
        bytes[2] = 1;
        bytes[3] = media::kStreamMpeg4;
        bytes[8] = headerDataLength;
    }
    // Views the bytes in place, so writes go straight into the frame. Use it only when the header
    // is long enough to hold the private area; with a shorter one it would overwrite payload or
    // run past the end.
    tag_FramePrivateData& priv() { return *reinterpret_cast<tag_FramePrivateData*>(&bytes[media::kPrivateAreaOffset]); }
    FrameBuilder& window(int i, uint8_t written)
    {
        priv().windows[i].written = written;
        priv().windows[i].windowNumber = uint8_t(i);
        // Gives each window its own value, 10, 20 and 30, so that a copy to the wrong index shows.
        priv().windows[i].left = uint16_t(10 * (i + 1));
        return *this;
    }
    FrameBuilder& item(int i, uint8_t kind, uint8_t first, uint8_t second)
    {
        priv().ioStatus.items[i] = {kind, {first, second}};
        return *this;
    }
};

class StreamManager : public ::testing::Test {
protected:
    // The record a frame becomes, or null when the manager dropped it.
    VideoFrameRecord* put(const Bytes& frame, CStreamManager& m)
    {
        m.PutVideoFrame(frame.data(), 0, unsigned(frame.size()), 1234);
        // A timeout of 0 is enough because PutVideoFrame has already queued or dropped the frame.
        // The caller has to release the record.
        return m.Video().TakeFilled(0);
    }
    CStreamManager manager_{nullptr, kCodecMpeg4Rtsp};
};

// Each case passes through the same manager, so it also shows that nothing of an earlier frame
// survives: "windows up to the first unconfigured" follows the case with three windows and must
// report one.
TEST_F(StreamManager, ParsesTheFrameHeader)
{
    FrameBuilder plain;
    plain.priv().seconds = 0;
    FrameBuilder captured;
    captured.priv().seconds = 1797515432; // 2026/12/17 13:50:32 UTC
    captured.priv().microseconds = 461345;
    // Just the low two bits count, so 0x41 gives frame type 1.
    captured.bytes[27] = 0x41;

    // Items are in mixed order to exercise the counter that the input, power and output kinds
    // share. The last one has the unknown kind 9 and must change nothing.
    FrameBuilder allWindows;
    allWindows.window(0, 1)
        .window(1, 1)
        .window(2, 1)
        .item(0, 4, 1, 1)
        .item(1, 4, 2, 0)
        .item(2, 5, 0, 1)
        .item(3, 2, 7, 8)
        .item(4, 6, 3, 4)
        .item(5, 3, 0, 1)
        .item(6, 9, 9, 9);
    // Window 2 is configured but lies behind an unconfigured one, so it must not be counted.
    FrameBuilder gap;
    gap.window(0, 1).window(1, 0).window(2, 1);
    FrameBuilder shortHeader(media::kChipHeaderDataLength); // as the chip delivers it, no private area

    const struct {
        const char* name;
        Bytes frame;
        int headerLength, payloadSize;
        const char* text; // display text; null: unchanged
        uint32_t seconds, microseconds;
        int windows;
        uint8_t frameType;
    } cases[] = {
        {"capture time 0", plain.bytes, 104, 100, "1970/01/01 00:00:00", 0, 0, 0, 0},
        {"capture time", captured.bytes, 104, 100, "2026/12/17 13:50:32", 1797515432, 461345, 0, 1},
        {"three windows", allWindows.bytes, 104, 100, "1970/01/01 00:00:00", 0, 0, 3, 0},
        {"windows up to the first unconfigured", gap.bytes, 104, 100, "1970/01/01 00:00:00", 0, 0, 1, 0},
        {"header without private area", shortHeader.bytes, 32, 100, nullptr, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker that tells an unchanged text from an empty or rewritten one. The header without
        // a private area must leave it alone.
        manager_.SetDisplayText("before");
        VideoFrameRecord* r = put(c.frame, manager_);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->headerLength, c.headerLength);
        EXPECT_EQ(r->payloadSize, c.payloadSize);
        EXPECT_EQ(r->Payload(), r->data.data() + c.headerLength);
        EXPECT_EQ(r->timeMs, 1234);
        EXPECT_EQ(manager_.DisplayText(), c.text != nullptr ? c.text : "before");
        EXPECT_EQ(r->captureSeconds, c.seconds);
        EXPECT_EQ(r->captureMicroseconds, c.microseconds);
        EXPECT_EQ(r->windowCount, c.windows);
        EXPECT_EQ(r->frameType, c.frameType);
        for (int i = 0; i < c.windows; ++i)
            EXPECT_EQ(r->windows[i].left, 10 * (i + 1));
        manager_.Video().Release(r);
    }

    // Status items count only with all three windows configured.
    VideoFrameRecord* r = put(allWindows.bytes, manager_);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->io.digitalInput[0][1], 1);
    // The second input item carries 2 and 0, so it fills entry 1 and not entry 0 again.
    EXPECT_EQ(r->io.digitalInput[1][1], 0);
    EXPECT_EQ(r->io.digitalInput[1][0], 2);
    EXPECT_EQ(r->io.videoLoss, 1);
    EXPECT_EQ(r->io.powerInput[0][0], 7); // the shared counter's third step: entry 0
    // The fourth step of the shared counter, hence entry 1, although it is the only output item.
    EXPECT_EQ(r->io.digitalOutput[1][0], 3);
    EXPECT_EQ(r->io.networkFailure, 1);
    manager_.Video().Release(r);
}

// Reads two digits per byte and ignores an odd last digit; std::stoi throws when a pair does not
// start with a hexadecimal digit.
Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// PES headers of two frames the device sent this viewer (three motion windows
// configured, six status items), followed by picture bytes.
TEST_F(StreamManager, ParsesHeadersOfRealCapturedFrames)
{
    const struct {
        const char* hex;
        uint32_t seconds, microseconds;
        const char* text;
    } cases[] = {
        {"000001e01b0c87c05f310035bc3b110035bc3b0fd300000000000000000000006b23f02900091d2b110100006400640064006450"
         "00010100640064006400645000010200640064006400645000040100040200060100060200020100020200000000000000000000",
         1797517353, 597291, "2026/12/17 14:22:33"},
        {"000001e01b0c87c05f31003b7b5b11003b7b5b0fd300000000000000000000006b23f02a00091dd811010000640064006400645000"
         "010100640064006400645000010200640064006400645000040100040200060100060200020100020200000000000000000000",
         1797517354, 597464, "2026/12/17 14:22:34"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Bytes frame = fromHex(c.hex);
        // Catches a digit lost from the literals above, which would shift every later field.
        ASSERT_EQ(frame.size(), media::kPesHeaderSize);
        // These five bytes stand for the picture. They explain the payload size of 5 and the 0xB6
        // at payload index 3.
        frame.insert(frame.end(), {0x00, 0x00, 0x01, 0xB6, 0x10});
        VideoFrameRecord* r = put(frame, manager_);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->headerLength, 104);
        EXPECT_EQ(r->payloadSize, 5);
        EXPECT_EQ(r->Payload()[3], 0xB6);
        EXPECT_EQ(r->captureSeconds, c.seconds);
        EXPECT_EQ(r->captureMicroseconds, c.microseconds);
        EXPECT_EQ(manager_.DisplayText(), c.text);
        EXPECT_EQ(r->frameType, 0);
        ASSERT_EQ(r->windowCount, 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(r->windows[i].windowNumber, i);
            EXPECT_EQ(r->windows[i].left, 100);
            EXPECT_EQ(r->windows[i].height, 100);
            EXPECT_EQ(r->windows[i].threshold, 80);
        }
        // In each group the first bytes of the two entries are 1 and 2, so the shared counter must
        // have put one item of the kind in each entry.
        for (auto* group : {&r->io.digitalInput, &r->io.digitalOutput, &r->io.powerInput}) {
            EXPECT_EQ((*group)[0][0], 1);
            EXPECT_EQ((*group)[1][0], 2);
            // The bytes are unsigned, so a sum of 0 means that both are 0.
            EXPECT_EQ((*group)[0][1] + (*group)[1][1], 0);
        }
        EXPECT_EQ(r->io.videoLoss, 0);
        manager_.Video().Release(r);
    }
}

TEST_F(StreamManager, DropsFramesWhoseHeaderDoesNotFit)
{
    // Built with its full 209 header bytes and then cut, so the length byte claims more than the
    // frame holds. The other two frames, of 3 and 8 bytes, are too short even for the nine fixed
    // bytes.
    FrameBuilder longHeader(200, 0);
    longHeader.bytes.resize(150); // says 209 header bytes, has 150
    for (const Bytes& frame : {Bytes{0, 0, 1}, Bytes(8, 0), longHeader.bytes}) {
        EXPECT_EQ(put(frame, manager_), nullptr) << frame.size() << " bytes";
    }
    EXPECT_EQ(manager_.DroppedVideoFrames(), 3u);
}

TEST_F(StreamManager, ASlowConsumerLosesFramesInsteadOfGrowingTheQueue)
{
    FrameBuilder frame;
    // Nothing is taken out, so this uses up all 30 records; the loop index serves as the time and
    // identifies each frame later.
    for (size_t i = 0; i < CStreamManager::kVideoRecords; ++i)
        manager_.PutVideoFrame(frame.bytes.data(), 0, unsigned(frame.bytes.size()), int(i));
    EXPECT_EQ(manager_.DroppedVideoFrames(), 0u);
    const uint32_t start = TickCountMs();
    manager_.PutVideoFrame(frame.bytes.data(), 0, unsigned(frame.bytes.size()), 99);
    // The call has to wait out the full 100 ms before it drops the frame. The 5 allows for a
    // coarse tick clock, and the unsigned difference stays right if the tick count wraps.
    EXPECT_GE(TickCountMs() - start + 5, uint32_t(CStreamManager::kFreeWaitMs));
    EXPECT_EQ(manager_.DroppedVideoFrames(), 1u);
    EXPECT_EQ(manager_.Video().FilledCount(), CStreamManager::kVideoRecords);

    Bytes huge(VideoFrameRecord::kBufferSize + 5000, 0);
    // The oversized frame needs a valid header, or it would be dropped by the parser before its
    // size could be checked.
    std::copy(frame.bytes.begin(), frame.bytes.begin() + 104, huge.begin());
    // Time 0 shows that the oldest frame comes out first. Releasing it provides the one free
    // record that the oversized frame needs.
    VideoFrameRecord* first = manager_.Video().TakeFilled(0);
    EXPECT_EQ(first->timeMs, 0);
    manager_.Video().Release(first);
    manager_.PutVideoFrame(huge.data(), 0, unsigned(huge.size()), 0);
    size_t sizes = 0;
    // Empties the list in order, so sizes ends with the newest frame: 805000 bytes went in and
    // 800000 were kept.
    while (VideoFrameRecord* r = manager_.Video().TakeFilled(0)) {
        sizes = size_t(r->totalSize);
        manager_.Video().Release(r);
    }
    EXPECT_EQ(sizes, VideoFrameRecord::kBufferSize); // the last one, cut
}

TEST(StreamManagerAudio, StripsTheHttpAudioHeaderAndRefusesShortFrames)
{
    CStreamManager rtsp(nullptr, kCodecMpeg4Rtsp), http(nullptr, kCodecMjpegHttp);
    // 32 header bytes and 160 bytes of sound. The header is zeroed below, so a first byte of 0x7F
    // proves that exactly the header was removed.
    Bytes frame(32 + 160, 0x7F);
    std::fill(frame.begin(), frame.begin() + 32, 0);
    frame[2] = 1;
    frame[3] = media::kStreamAudio;
    rtsp.PutAudioFrame(frame.data(), 0, unsigned(frame.size()), 55);
    http.PutAudioFrame(frame.data(), 0, unsigned(frame.size()), 55);
    // Exactly the header length leaves no sound, so the frame is refused and counted. That is why
    // a second TakeFilled on this manager gives null.
    http.PutAudioFrame(frame.data(), 0, 32, 55);
    AudioFrameRecord* whole = rtsp.Audio().TakeFilled(0);
    AudioFrameRecord* stripped = http.Audio().TakeFilled(0);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(stripped, nullptr);
    EXPECT_EQ(whole->size, 192);
    EXPECT_EQ(whole->timeMs, 55);
    EXPECT_EQ(stripped->size, 160);
    EXPECT_EQ(stripped->data[0], 0x7F);
    EXPECT_EQ(http.Audio().TakeFilled(0), nullptr);
    EXPECT_EQ(http.DroppedAudioFrames(), 1u);

    // Through the RTSP manager nothing is stripped, so 4196 bytes are cut to the full buffer of
    // 4096.
    Bytes long_(AudioFrameRecord::kBufferSize + 100, 1);
    rtsp.PutAudioFrame(long_.data(), 0, unsigned(long_.size()), 0);
    AudioFrameRecord* cut = rtsp.Audio().TakeFilled(0);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(size_t(cut->size), AudioFrameRecord::kBufferSize);
}

TEST(StreamManagerJpeg, ReadsTheHeaderCopyInsideThePicture)
{
    CStreamManager http(nullptr, kCodecMjpegHttp);
    FrameBuilder header;
    // One day after the epoch, which must appear as 1970/01/02 in the display text.
    header.priv().seconds = 86400;
    // PTS 900000 (10 s at 90 kHz) in PES bytes 9 to 13.
    const uint64_t pts = 900000;
    // The five bytes become 0x21 0x00 0x37 0x77 0x41. The lowest bit of bytes 9, 11 and 13 is a
    // marker set to 1, which the parser has to shift out.
    header.bytes[9] = uint8_t(0x21 | (pts >> 29 & 0x0E));
    header.bytes[10] = uint8_t(pts >> 22);
    header.bytes[11] = uint8_t(pts >> 14 | 1);
    header.bytes[12] = uint8_t(pts >> 7);
    header.bytes[13] = uint8_t(pts << 1 | 1);
    Bytes picture = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    // Pads to the offset at which the parser looks for the header copy. Only the 104 header bytes
    // are inserted after it, without the builder's payload, so the picture has 24 + 104 + 2 = 130
    // bytes.
    picture.resize(24, 0);
    picture.insert(picture.end(), header.bytes.begin(), header.bytes.begin() + 104);
    picture.insert(picture.end(), {0xFF, 0xD9});
    http.PutVideoFrame(picture.data(), 0, unsigned(picture.size()), 0);
    VideoFrameRecord* r = http.Video().TakeFilled(0);
    ASSERT_NE(r, nullptr);
    // A JPEG decoder needs the picture from its first byte, so the payload covers the embedded
    // header too and is not shortened by it.
    EXPECT_EQ(r->payloadSize, int(picture.size()));
    EXPECT_EQ(r->Payload(), r->data.data());
    // The time passed in was 0, so this value can only come from the PTS: 900000 / 90.
    EXPECT_EQ(r->timeMs, 10000);
    EXPECT_EQ(http.DisplayText(), "1970/01/02 00:00:00");
}

} // namespace
