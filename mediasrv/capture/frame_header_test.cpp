/*
 * Builds frames in the chip's layout, runs them through the header code and compares the result
 * with the delivered bytes or with literal ones. Entry plays the part of a ring entry: deliver
 * copies the frame to kReadOffset, parses its record and calls prepareEntry, while the built frame
 * stays unchanged as the reference for the rewrite made in place. The cases cover the MPEG-4,
 * MJPEG and audio paths, the refusals, and the private area on its own. Each delivered frame gets
 * a fresh Entry, so no bytes carry over from one to the next.
 */
#include "capture_test_frames.h"
#include "frame_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace capture;
using capturetest::chipFrame;
using capturetest::FrameSpec;

namespace {

// Spelled out again instead of shared with frame_header.cpp, where the array is local to that
// file, so a changed prefix there fails these tests.
const uint8_t kKeyPrefix[10] = {0x00, 0x00, 0x01, 0xB0, 0x03, 0x00, 0x00, 0x01, 0xB5, 0x09};

// A ring entry's payload area with a delivered frame read at kReadOffset.
struct Entry {
    tag_FrameEntry header{};
    std::vector<uint8_t> payload = std::vector<uint8_t>(media::kVideoMaxFrameSize, 0xEE);
    std::vector<uint8_t> delivered;
    uint8_t motion[media::kPrivateAreaSize] = {};
    bool motionArrived = false;

    FrameVerdict deliver(const FrameSpec& spec, uint16_t streamType)
    {
        delivered = chipFrame(spec);
        std::memcpy(payload.data() + kReadOffset, delivered.data(), delivered.size());
        ChipRecord record = parseChipRecord(payload.data() + kReadOffset);
        return prepareEntry(&header, payload.data(), record, streamType, motion, &motionArrived);
    }
    // Follows the offset prepareEntry stored, so it points at the packet only after a Stored
    // verdict; on a refusal the offset is still 0.
    const uint8_t* pes() const { return payload.data() + uint16_t(header.payloadOffset); }
    const uint8_t* deliveredPes() const { return delivered.data() + kChipFrameRecordSize; }
};

// The values wrap after 255, so the pattern repeats every 256 bytes and a stream displaced by 10,
// 72 or 82 bytes does not match.
std::vector<uint8_t> bytes(size_t n, uint8_t start)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(start + i);
    return v;
}

} // namespace

TEST(FrameHeader, ChipRecordFields)
{
    // Bytes 05 01 read as little-endian 0x105, or 261 units of 32 = 8352 bytes. The kind 0x32
    // comes back whole, and 0x18 >> 4 leaves picture code 1.
    const uint8_t record[8] = {0x32, 0x18, 0x05, 0x01, 0x01, 0xE0, 0x00, 0x00};
    ChipRecord r = parseChipRecord(record);
    EXPECT_EQ(r.length, 0x105u * 32);
    EXPECT_EQ(r.streamId, 0xE0);
    EXPECT_EQ(r.frameKind, 0x32);
    EXPECT_EQ(r.pictureCode, 1);
}

// Every video header form leaves the ring with 95 bytes of header data, the
// private area cleared and the elementary stream where the chip put it.
TEST(FrameHeader, VideoHeaderForms)
{
    struct Case {
        const char* name;
        uint8_t streamId;
        uint16_t streamType;
        uint8_t pictureCode;
        unsigned headerData;
        // Growth and offset mirror each other: 82 less the growth is the offset, with 72 for a
        // short header and 10 for the key prefix. Both together reach offset 0.
        unsigned payloadOffset;
        unsigned growth;
        bool prefix;
    } cases[] = {
        {"mpeg4 key, 95", 0xE0, media::kStreamTypeMpeg4, 1, 95, 72, 10, true},
        {"mpeg4 key, 23", 0xE0, media::kStreamTypeMpeg4, 1, 23, 0, 82, true},
        {"mpeg4 non-key, 95", 0xE0, media::kStreamTypeMpeg4, 0, 95, 82, 0, false},
        {"mpeg4 non-key, 23", 0xE0, media::kStreamTypeMpeg4, 2, 23, 10, 72, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameSpec spec;
        spec.streamId = c.streamId;
        spec.pictureCode = c.pictureCode;
        spec.headerData = c.headerData;
        // Needs all 33 bits, so the time stamp expected below, 0x23456789, shows that the top bit
        // is dropped.
        spec.pts = 0x123456789ull;
        spec.picture = bytes(600, 0x10);
        Entry e;
        ASSERT_EQ(e.deliver(spec, c.streamType), FrameVerdict::Stored);
        const uint32_t delivered = uint32_t(e.delivered.size() - kChipFrameRecordSize);

        EXPECT_EQ(uint16_t(e.header.payloadOffset), c.payloadOffset);
        EXPECT_EQ(uint32_t(e.header.length), delivered + c.growth);
        EXPECT_EQ(c.payloadOffset + uint32_t(e.header.length), kDeliveredPesOffset + delivered)
            << "the frame ends where it was read";
        EXPECT_EQ(uint32_t(e.header.timestamp), 0x23456789u);
        EXPECT_EQ(e.header.frameKind, 2);
        EXPECT_EQ(e.header.pictureCode, c.pictureCode);

        const uint8_t* pes = e.pes();
        const uint8_t* in = e.deliveredPes();
        EXPECT_EQ(0, memcmp(pes, in, 4));
        // prepareEntry writes the length field only when the header moves; otherwise the chip's
        // own value has to survive.
        uint32_t expectedPacket = c.growth ? uint32_t(e.header.length) - 6 : uint32_t(in[4] << 8 | in[5]);
        EXPECT_EQ(uint32_t(pes[4] << 8 | pes[5]), expectedPacket);
        EXPECT_EQ(pes[6], in[6]);
        EXPECT_EQ(pes[7], in[7]);
        EXPECT_EQ(pes[8], 95);
        EXPECT_EQ(0, memcmp(pes + 9, in + 9, 11)) << "PTS and optional fields";
        EXPECT_EQ(pes[20], 0xD3) << "bit 7 kept, 0x53 in bits 0-6";
        if (c.headerData == 95) {
            EXPECT_EQ(0, memcmp(pes + 21, in + 21, 11));
        }
        EXPECT_EQ(std::vector<uint8_t>(pes + 32, pes + 104), std::vector<uint8_t>(72, 0));
        const uint8_t* es = pes + 104;
        if (c.prefix) {
            EXPECT_EQ(0, memcmp(es, kKeyPrefix, 10));
            es += 10;
        }
        // The source offset is the delivered header size, 9 + 23 = 32 or 9 + 95 = 104, so picture
        // bytes are compared with picture bytes whatever the form.
        EXPECT_EQ(0, memcmp(es, in + 9 + c.headerData, 600)) << "elementary stream intact";

        EXPECT_EQ(e.motionArrived, c.headerData == 95);
        if (c.headerData == 95) {
            EXPECT_EQ(0, memcmp(e.motion, in + 32, 72));
        }
    }
}

// Golden bytes of a short-header key frame as it leaves the ring.
TEST(FrameHeader, KeyFrameGoldenBytes)
{
    FrameSpec spec;
    spec.pictureCode = 1;
    spec.pts = 90000;
    spec.byte20 = 0x00;
    spec.length = 64;
    spec.picture = {0x00, 0x00, 0x01, 0xB6, 0x11, 0x22};
    Entry e;
    ASSERT_EQ(e.deliver(spec, media::kStreamTypeMpeg4), FrameVerdict::Stored);
    // A 64-byte packet gains 72 + 10 bytes and becomes 146. Its length field is then 146 - 6 =
    // 140, the 0x8C in the expected bytes; 0x5F is the new header data length 95.
    ASSERT_EQ(uint32_t(e.header.length), 64u + 82);

    std::vector<uint8_t> expected = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x8C, 0x81, 0x80, 0x5F,
                                     // PTS 90000 = 0x15F90
                                     0x21, 0x00, 0x05, 0xBF, 0x21};
    for (uint8_t i = 14; i < 20; ++i)
        expected.push_back(uint8_t(0xA0 + i));
    expected.push_back(0x53);
    for (uint8_t i = 21; i < 32; ++i)
        expected.push_back(uint8_t(0xA0 + i));
    expected.resize(104, 0);
    expected.insert(expected.end(), kKeyPrefix, kKeyPrefix + 10);
    expected.insert(expected.end(), {0x00, 0x00, 0x01, 0xB6, 0x11, 0x22});
    EXPECT_EQ(std::vector<uint8_t>(e.pes(), e.pes() + expected.size()), expected);
}

TEST(FrameHeader, PacketLengthFieldZeroWhenTooLong)
{
    // Chip lengths are multiples of 32, so 65440 and 65472 are neighbours on either side of the
    // limit: growing by 82 allows at most 65459, growing by 72 at most 65469.
    struct Case {
        uint32_t delivered;
        uint8_t pictureCode;
        uint16_t expected;
    } cases[] = {
        {65440, 1, 65440 + 82 - 6}, // 65,516 fits
        {65472, 1, 0},              // 65,548 does not
        {65472, 0, 0},              // 65,538 does not
        {65440, 0, 65440 + 72 - 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delivered);
        FrameSpec spec;
        spec.pictureCode = c.pictureCode;
        spec.length = c.delivered;
        Entry e;
        ASSERT_EQ(e.deliver(spec, media::kStreamTypeMpeg4), FrameVerdict::Stored);
        EXPECT_EQ(loadBe16(e.pes() + 4), c.expected);
    }
}

TEST(FrameHeader, AudioKeepsItsHeader)
{
    FrameSpec spec;
    spec.streamId = media::kStreamAudio;
    spec.frameKind = 0x01;
    spec.headerData = 8;
    spec.pts = 8000;
    spec.picture = bytes(320, 0x7F);
    Entry e;
    ASSERT_EQ(e.deliver(spec, media::kStreamTypeAudio), FrameVerdict::Stored);
    EXPECT_EQ(uint16_t(e.header.payloadOffset), kDeliveredPesOffset);
    // Taken from the built frame, because the record can only express multiples of 32 and 9 + 8 +
    // 320 = 337 is not one.
    EXPECT_EQ(uint32_t(e.header.length), e.delivered.size() - kChipFrameRecordSize);
    EXPECT_EQ(uint32_t(e.header.timestamp), 8000u);
    EXPECT_EQ(0, memcmp(e.pes(), e.deliveredPes(), e.header.length));
    EXPECT_FALSE(e.motionArrived);
}

TEST(FrameHeader, MjpegTakesTheNonKeyPathAndNeedsItsComment)
{
    FrameSpec spec;
    spec.streamId = media::kStreamMjpeg;
    // This code marks a key frame for MPEG-4. The MJPEG stream type keeps the prefix out, so only
    // the 72-byte widening applies and the offset is 82 - 72 = 10.
    spec.pictureCode = 1;
    spec.picture = capturetest::jpegStart(16, 126);
    Entry e;
    ASSERT_EQ(e.deliver(spec, media::kStreamTypeMjpeg), FrameVerdict::Stored);
    EXPECT_EQ(uint16_t(e.header.payloadOffset), 10);
    const uint8_t* picture = e.pes() + 104;
    EXPECT_EQ(picture[0], 0xFF);
    EXPECT_EQ(picture[1], 0xD8);
    EXPECT_EQ(jpegCommentOffset(e.pes(), e.header.length), 104 + 16 + 8);
}

TEST(FrameHeader, HeaderCopyIntoJpegComment)
{
    FrameSpec spec;
    spec.streamId = media::kStreamMjpeg;
    spec.headerData = 95;
    spec.picture = capturetest::jpegStart(16, 126);
    Entry e;
    ASSERT_EQ(e.deliver(spec, media::kStreamTypeMjpeg), FrameVerdict::Stored);
    uint8_t* pes = e.payload.data() + uint16_t(e.header.payloadOffset);
    // Byte 8 of the private area, changed after prepareEntry so that the copy must come from the
    // current header and not from the delivered one.
    pes[40] = 0x23;
    ASSERT_TRUE(copyHeaderIntoJpeg(pes, e.header.length));
    const uint8_t* comment = pes + 104 + 16 + 8;
    EXPECT_EQ(0, memcmp(comment, pes, 104));
    EXPECT_EQ(comment[-4], 0xFF);
    EXPECT_EQ(comment[-3], 0xFE);
    // A segment length of 126 leaves 124 payload bytes: the header fills 0 to 103, 20 zeros
    // remain, and the next marker starts at 124.
    EXPECT_EQ(comment[104], 0) << "the rest of the comment stays";
    EXPECT_EQ(comment[123], 0);
    EXPECT_EQ(comment[124], 0xFF) << "next segment untouched";
    EXPECT_EQ(comment[125], 0xDB);
}

TEST(FrameHeader, BadFramesAreRefused)
{
    auto mjpeg = [](std::vector<uint8_t> picture) {
        FrameSpec s;
        s.streamId = media::kStreamMjpeg;
        s.picture = std::move(picture);
        return s;
    };
    std::vector<uint8_t> longFirstSegment = capturetest::jpegStart(16, 126);
    longFirstSegment[4] = 0xFF; // first segment claims 65,296 bytes
    std::vector<uint8_t> shortComment = capturetest::jpegStart(16, 126);
    // The comment's length field, two bytes after the start of its marker at 20. The least
    // accepted value is 106.
    shortComment[22] = 0;
    shortComment[23] = 100; // too short for the 104 header bytes
    std::vector<uint8_t> noSoi = capturetest::jpegStart(16, 126);
    noSoi[1] = 0xD9;

    FrameSpec oddHeader;
    oddHeader.headerData = 40;
    FrameSpec notPes;
    notPes.picture = bytes(64, 0);
    FrameSpec wrongId;
    wrongId.picture = bytes(64, 0);
    // Audio skips the check for 23 or 95, so only the bound can refuse this one: 9 + 250 = 259
    // bytes of header in a 64-byte packet.
    FrameSpec headerPastEnd;
    headerPastEnd.streamId = media::kStreamAudio;
    headerPastEnd.frameKind = 1;
    headerPastEnd.headerData = 250;
    headerPastEnd.length = 64;

    struct Case {
        const char* name;
        FrameSpec spec;
        uint16_t streamType;
        // Damages the built frame. Offsets in it start with the 8 record bytes, so 8 + 3 is the
        // packet's stream id while the record keeps the original.
        void (*spoil)(std::vector<uint8_t>&);
        FrameVerdict expected;
    } cases[] = {
        {"header data 40", oddHeader, media::kStreamTypeMpeg4, nullptr, FrameVerdict::UnknownHeader},
        {"no start code", notPes, media::kStreamTypeMpeg4, [](std::vector<uint8_t>& f) { f[8 + 2] = 0x02; },
         FrameVerdict::UnknownHeader},
        {"stream id differs", wrongId, media::kStreamTypeMpeg4, [](std::vector<uint8_t>& f) { f[8 + 3] = 0xE1; },
         FrameVerdict::UnknownHeader},
        {"header past the end", headerPastEnd, media::kStreamTypeAudio, nullptr, FrameVerdict::UnknownHeader},
        {"no comment", mjpeg(capturetest::jpegStart(16, 0)), media::kStreamTypeMjpeg, nullptr,
         FrameVerdict::NoJpegComment},
        {"first segment past the end", mjpeg(longFirstSegment), media::kStreamTypeMjpeg, nullptr,
         FrameVerdict::NoJpegComment},
        {"comment too short", mjpeg(shortComment), media::kStreamTypeMjpeg, nullptr, FrameVerdict::NoJpegComment},
        {"not a JPEG", mjpeg(noSoi), media::kStreamTypeMjpeg, nullptr, FrameVerdict::NoJpegComment},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Entry e;
        e.delivered = chipFrame(c.spec);
        if (c.spoil)
            c.spoil(e.delivered);
        std::memcpy(e.payload.data() + kReadOffset, e.delivered.data(), e.delivered.size());
        ChipRecord record = parseChipRecord(e.payload.data() + kReadOffset);
        tag_FrameEntry untouched{};
        EXPECT_EQ(prepareEntry(&e.header, e.payload.data(), record, c.streamType, e.motion, &e.motionArrived),
                  c.expected);
        EXPECT_EQ(0, memcmp(&e.header, &untouched, sizeof untouched)) << "entry not filled";
        if (c.expected == FrameVerdict::NoJpegComment) {
            EXPECT_FALSE(copyHeaderIntoJpeg(e.payload.data() + kDeliveredPesOffset, record.length));
        }
    }
}

TEST(FrameHeader, StandardSizeByte)
{
    // The actual value counts only in the rows with modulation "0"; in the others it differs from
    // the modulation to show that it is ignored.
    struct Case {
        const char* modulation;
        const char* actual;
        const char* size;
        uint8_t expected;
    } cases[] = {
        {"0", "2", "3", 0x23},
        {"0", "1", "0", 0x10},
        {"1", "2", "4", 0x14},
        {"2", "1", "1", 0x21},
    };
    for (const auto& c : cases)
        EXPECT_EQ(standardSizeByte(c.modulation, c.actual, c.size), c.expected) << c.modulation << c.actual << c.size;
}

TEST(FrameHeader, PrivateAreaGoldenBytes)
{
    tag_MotionWindowState w1{};
    w1.written = 1;
    w1.windowNumber = 0;
    w1.left = 64;
    w1.top = 32;
    w1.width = 128;
    w1.height = 0x0160;
    w1.threshold = 50;
    w1.level = 7;
    tag_MotionWindowState w3{};
    w3.written = 1;
    w3.windowNumber = 2;
    w3.left = 0x0102;
    tag_IOStatus io{};
    io.items[0] = {1, {1, 0}};
    io.items[1] = {3, {0, 2}};

    PrivateAreaSource source;
    source.now.tv_sec = 0x5F5E1000;
    source.now.tv_usec = 999999;
    source.standardSize = 0x23;
    source.windows[0] = &w1;
    source.windows[2] = &w3;
    source.ioStatus = &io;

    std::vector<uint8_t> pes(200, 0xCC);
    fillPrivateArea(pes.data(), source);

    // Multi-byte fields are big-endian: seconds, then 999999 as 00 0F 42 3F, then the size byte, 9
    // bytes in all. Each window takes 12 bytes after that.
    std::vector<uint8_t> expected = {0x5F, 0x5E, 0x10, 0x00, 0x00, 0x0F, 0x42, 0x3F, 0x23,
                                     // window 1
                                     0x01, 0x00, 0x00, 0x40, 0x00, 0x20, 0x00, 0x80, 0x01, 0x60, 0x32, 0x07};
    expected.resize(9 + 24, 0); // window 2 never configured
    expected.insert(expected.end(), {0x01, 0x02, 0x01, 0x02});
    // Three windows end at 9 + 36 = 45, where the I/O items follow at three bytes each.
    expected.resize(9 + 36, 0);
    expected.insert(expected.end(), {0x01, 0x01, 0x00, 0x03, 0x00, 0x02});
    expected.resize(72, 0);
    EXPECT_EQ(std::vector<uint8_t>(pes.begin() + 32, pes.begin() + 104), expected);
    // The 0xCC on either side shows that the writes stay within PES offsets 32 to 103.
    EXPECT_EQ(pes[31], 0xCC);
    EXPECT_EQ(pes[104], 0xCC);
}
