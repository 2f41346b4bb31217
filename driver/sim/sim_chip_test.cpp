// The simulated chip: its parts on their own, then the whole chip behind the
// driver core, driven through the codec library as the device programs do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <jpeglib.h>
#include <mutex>
#include <set>
#include <thread>

#include "bounded_waits.h"
#include "command_parser.h"
#include "firmware_image.h"
#include "inprocess_port.h"
#include "media_engine.h"
#include "mpeg4_encoder.h"
#include "pes_packet.h"
#include "sim_chip.h"
#include "temp_device_root.h"
#include "test_pattern.h"
#include "tone.h"
#include "vcodec.h"
#include "vcodec_chip.h"

namespace {

using namespace std::chrono;
using testsupport::eventually;

// ---------------------------------------------------------------------------
// Parts

TEST(SimCommandParser, SplitsTheRxStreamIntoCommands)
{
    // Each word is fed on its own and the commands it completes are collected. In the fourth case
    // 0xA807 arrives while 0xA003 still lacks a parameter, so 0xA003 is completed with a 0 before
    // the new command begins.
    struct Case {
        const char* name;
        std::vector<uint16_t> words;
        std::vector<ChipCommand> expected;
    } cases[] = {
        {"batch with its parameter", {0xA807, 4}, {{0xA807, {4}}}},
        {"command without parameters", {0xA811}, {{0xA811, {}}}},
        {"request word has no parameters", {0xA002, 0x8805, 3}, {{0xA002, {}}, {0x8805, {3}}}},
        {"early next command completes with zeros",
         {0xA003, 720, 480, 4, 0xA807, 0},
         {{0xA003, {720, 480, 4, 0}}, {0xA807, {0}}}},
        {"unknown command swallows its parameters", {0x8007, 512, 0xA80B, 5}, {{0xA80B, {5}}}},
        {"text carries its length",
         {0x9865, 1, 1, 1, 2, 'O', 'K', 0xA811},
         {{0x9865, {1, 1, 1, 2, 'O', 'K'}}, {0xA811, {}}}},
        {"stray parameter", {7, 0xA811}, {{0xA811, {}}}},
    };
    for (const auto& c : cases) {
        // A fresh parser per case keeps an unfinished command from running into the next case.
        CommandParser parser;
        std::vector<ChipCommand> got;
        for (uint16_t w : c.words)
            for (auto& cmd : parser.feed(w))
                got.push_back(cmd);
        // Must stop the test on a mismatch, since the loop below indexes the expected list by the
        // size of the other.
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].word, c.expected[i].word) << c.name;
            EXPECT_EQ(got[i].params, c.expected[i].params) << c.name;
        }
    }
}

TEST(SimPesPacket, HeaderPaddingAndMotionFormat)
{
    std::vector<uint8_t> payload(40, 0xAB);
    // The time stamp is the largest 33-bit value, so each of its bits has to land between the
    // markers.
    auto p = buildPesPacket(0xE0, 0x1FFFFFFFFull, nullptr, payload.data(), payload.size());
    ASSERT_EQ(p.size(), 96u); // 32 + 40, padded to 32-byte units
    // Byte 5 is 96 - 6 = 90, the padded length, and the last byte is the 23 bytes of header data.
    EXPECT_EQ((std::vector<uint8_t>(p.begin(), p.begin() + 9)),
              (std::vector<uint8_t>{0, 0, 1, 0xE0, 0, 90, 0x87, 0xC0, 23}));
    EXPECT_EQ(p[9], 0x3F); // '0011', bits 32..30 all set, marker
    EXPECT_EQ(p[13] & 1, 1);
    // Without motion data byte 20 must differ from the marker, or a reader would take the payload
    // for a motion block.
    EXPECT_NE(p[20] & 0x7F, 0x53);
    EXPECT_EQ(p[32], 0xAB);
    // The payload ends at 32 + 40 = 72, so this is the first byte of padding.
    EXPECT_EQ(p[72], 0);

    uint8_t motion[72];
    std::memset(motion, 0x5A, sizeof motion);
    auto m = buildPesPacket(0xD0, 0, motion, payload.data(), payload.size());
    EXPECT_EQ(m[8], 95);
    EXPECT_EQ(m[20] & 0x7F, 0x53);
    EXPECT_EQ(m[32], 0x5A);
    // The 72 motion bytes fill 32 to 103, which moves the payload to 104.
    EXPECT_EQ(m[103], 0x5A);
    EXPECT_EQ(m[104], 0xAB);
    EXPECT_EQ(m.size() % 32, 0u);

    std::vector<uint8_t> big(70000);
    // 70000 + 32 bytes are padded to 70048, and 70042 is above 65535.
    auto b = buildPesPacket(0xE0, 0, nullptr, big.data(), big.size());
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(b[5], 0); // does not fit 16 bits
}

TEST(SimMpeg4, SequenceHeadersAreStrippedAndTheRestKept)
{
    // The codes 0xB0, 0xB5 and 0xB2 go together with the bytes after them; 0x00, 0x20 and 0xB6
    // stay. The start code ending in 0x00 is followed directly by the zeros of the next one, so a
    // scan for 0, 0, 1 has to step past the code byte first.
    const std::vector<uint8_t> in{0, 0, 1,    0xB0, 0xF4, 0, 0, 1,    0xB5, 0x09, 0, 0, 1, 0x00, 0,
                                  0, 1, 0x20, 0x11, 0,    0, 1, 0xB2, 'X',  'v',  0, 0, 1, 0xB6, 0x10};
    std::vector<uint8_t> out;
    stripSequenceHeaders(in.data(), in.size(), out);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 1, 0x00, 0, 0, 1, 0x20, 0x11, 0, 0, 1, 0xB6, 0x10}));
}

system_clock::time_point atMillisecond(int ms)
{
    // Cutting the time to whole seconds fixes the position within the second, which the flash and
    // the tone depend on, whatever the time of the run.
    auto now = time_point_cast<seconds>(system_clock::now());
    return now + milliseconds(ms);
}

TEST(SimScene, FlashAndToneShareTheFirstTenthOfEachSecond)
{
    EXPECT_TRUE(sceneAt(atMillisecond(20)).flash);
    EXPECT_FALSE(sceneAt(atMillisecond(150)).flash);
    const uint8_t silence = linearToMuLaw(0);
    // 800 samples at 8000 a second last 100 ms, so the first block covers exactly the tone and the
    // second starts right after it.
    auto burst = toneBurstAudio(atMillisecond(0), 800);   // 0 to 100 ms
    auto quiet = toneBurstAudio(atMillisecond(100), 800); // 100 to 200 ms
    EXPECT_TRUE(std::any_of(burst.begin(), burst.end(), [&](uint8_t b) { return b != silence; }));
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [&](uint8_t b) { return b == silence; }));
    // Mu-law codes are sent inverted: silence is 0xFF, and the negative and positive extremes are
    // 0x00 and 0x80.
    EXPECT_EQ(linearToMuLaw(0), 0xFF);
    EXPECT_EQ(linearToMuLaw(-32768), 0x00);
    EXPECT_EQ(linearToMuLaw(32767), 0x80);
}

TEST(SimScene, MotionCellsFollowTheBoxAndSkipBit15)
{
    Scene a, b;
    // Both scenes are alike, yet the cells under the box are expected to be set.
    a.clock = b.clock = "same";
    a.boxLeft = b.boxLeft = 448.0 / 720; // cells 14 to 16 across 86 pixels
    a.boxTop = b.boxTop = 0;
    // 18 rows of four bytes each.
    uint8_t motion[72];
    motionBetween(a, b, 480, motion);
    // Row 0: cells 14 (bit 14), 15 and 16 (bits 16 and 17); bit 15 unused.
    EXPECT_EQ(motion[0], 0x00);
    // The first cell is the highest bit of a row's first byte, so bit 14 is 0x02 in byte 1, and
    // bits 16 and 17 are 0xC0 in byte 2. Cell 15 moves on to bit 16 because bit 15 is skipped.
    EXPECT_EQ(motion[1], 0x02);
    EXPECT_EQ(motion[2], 0xC0);
    EXPECT_EQ(motion[3], 0x00);
    EXPECT_EQ(motion[4 * 3 + 1], 0x00); // row 3 is below the box (86 lines)

    // The flash patch covers cells 11 to 20 of rows 1 to 8.
    b.flash = true;
    motionBetween(a, b, 480, motion);
    // Row 5 lies well inside the patch; its byte 0 holds cells 0 to 7, all left of it.
    EXPECT_EQ(motion[5 * 4 + 0], 0x00);
    EXPECT_EQ(motion[5 * 4 + 1], 0x1E); // bits 11 to 14; bit 15 never set
    EXPECT_EQ(motion[5 * 4 + 2], 0xFC); // bits 16 to 21 (cells 15 to 20)
    // Row 9 is the first one below the patch.
    EXPECT_EQ(motion[9 * 4 + 1], 0x00);
}

TEST(SimPattern, OnScreenTextIsDrawnWhereItsCellsAre)
{
    TestPattern pattern;
    Picture plain, withText;
    plain.resize(720, 480);
    withText.resize(720, 480);
    // 500 ms is outside the flash. Both pictures show this one scene, so the text is the only
    // thing that can differ.
    Scene s = sceneAt(atMillisecond(500));
    pattern.render(plain, s, {});
    pattern.render(withText, s, {{1, 1, "GATE"}});
    // Cells are 12 x 18 pixels at this size: the text covers x 14..60, y 20..34.
    int changed = 0, elsewhere = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 720; ++x) {
            bool differs = plain.rowY(y)[x] != withText.rowY(y)[x];
            // The allowed area leaves a few pixels of margin around the text; a change beyond it
            // counts as misplaced drawing.
            bool inside = x >= 10 && x < 64 && y >= 16 && y < 38;
            (inside ? changed : elsewhere) += differs;
        }
    // Without a minimum, text that was never drawn would pass the check that follows.
    EXPECT_GT(changed, 100);
    EXPECT_EQ(elsewhere, 0);
}

TEST(SimFirmwareImage, ChecksOutOnlyWhenIntact)
{
    auto image = buildFirmwareImage(64);
    EXPECT_TRUE(firmwareImageValid(image));
    image.resize(image.size() + 64, 0); // trailing zero words of the download
    EXPECT_TRUE(firmwareImageValid(image));
    auto bad = buildFirmwareImage(64);
    // One flipped bit has to be enough for the image to be refused.
    bad[30] ^= 1;
    EXPECT_FALSE(firmwareImageValid(bad));
    EXPECT_FALSE(firmwareImageValid(std::vector<uint8_t>(bad.begin(), bad.begin() + 40)));
    // An empty image has to be refused too, not read past its end.
    EXPECT_FALSE(firmwareImageValid({}));
}

// The PTS of a PES packet (bytes 9 to 13, standard coding).
uint64_t ptsOf(const std::vector<uint8_t>& pes)
{
    // Puts the field back together from groups of 3, 8, 7, 8 and 7 bits, 33 in all; the shifts to
    // the right drop the marker bits.
    return uint64_t(pes[9] >> 1 & 0x07) << 30 | uint64_t(pes[10]) << 22 | uint64_t(pes[11] >> 1) << 15 |
        uint64_t(pes[12]) << 7 | uint64_t(pes[13] >> 1);
}

// A sink that holds the engine up once, as a busy PC may, and keeps the time
// stamps of the video frames it gets.
class StallingSink : public FrameSink {
public:
    explicit StallingSink(milliseconds stall, int rateDivider = 1, int inputLines = 480) : stall_(stall)
    {
        settings_.channel[0].width = 176;
        settings_.channel[0].height = 144;
        settings_.channel[0].running = true;
        settings_.channel[0].rateDivider = rateDivider;
        settings_.inputLines = inputLines;
    }
    bool takeSettings(ChipSettings& out) override
    {
        // Returning true makes the engine see a booted chip with channel 0 running from the start.
        out = settings_;
        return true;
    }
    // The queue is never full here, so a gap in the time stamps can only come from the engine
    // running late.
    bool hasRoom() override { return true; }
    void capturesLost(uint64_t count) override { lost_ += count; }
    void deliver(int channel, uint16_t, std::vector<uint8_t> pes) override
    {
        // Audio and the other channel are passed over, so the list holds the time stamps of a
        // single stream.
        if (channel != 0)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        pts_.push_back(ptsOf(pes));
        // The size only grows, so it equals 3 once and the stall happens once. The sleep is inside
        // the engine's own call, which is what holds it up; the mutex is held meanwhile, so pts()
        // waits as well.
        if (pts_.size() == 3)
            std::this_thread::sleep_for(stall_);
    }
    void tick(steady_clock::time_point) override {}
    std::vector<uint64_t> pts()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return pts_;
    }
    uint64_t lost() const { return lost_; }

private:
    ChipSettings settings_;
    milliseconds stall_;
    std::mutex mutex_;
    std::vector<uint64_t> pts_;
    // Atomic because the engine adds to it from its callback without taking the mutex.
    std::atomic<uint64_t> lost_{0};
};

// Runs a media engine on the sink until it has delivered count video frames
// (at most 10 s); their time stamps.
std::vector<uint64_t> engineTimeStamps(StallingSink& sink, size_t count)
{
    MediaEngine engine(sink);
    engine.start();
    const auto deadline = steady_clock::now() + seconds(10);
    // The deadline ends the wait for an engine that delivers too little, so callers check the size
    // of the result.
    while (sink.pts().size() < count && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    // Stopped before the last copy is taken, so the time stamps and the lost count describe the
    // same finished run.
    engine.stop();
    return sink.pts();
}

// A late engine makes up the frames it missed, each stamped with its own
// capture time; only when far behind does it skip ahead, telling the chip how
// many captures the gap lost.
TEST(SimMediaEngine, LateEngineCatchesUpUnlessFarBehind)
{
    // Exactly 3003 ticks of the 90 kHz clock.
    constexpr uint64_t kStep = 90000 * 1001 / 30000; // 29.97 a second
    const struct {
        milliseconds stall;
        size_t gaps;
    } cases[] = {{milliseconds(300), 0}, {milliseconds(1500), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stall.count());
        StallingSink sink(c.stall);
        std::vector<uint64_t> pts = engineTimeStamps(sink, 30);
        ASSERT_GE(pts.size(), 30u);
        size_t gaps = 0;
        double missing = 0;
        for (size_t i = 1; i < pts.size(); ++i) {
            uint64_t step = pts[i] - pts[i - 1];
            // 90000 ticks are one second: far above the normal 3003 and below the 135000 of the
            // long stall.
            if (step > 90000) {
                ++gaps;
                // A step of 135135 ticks is 45 periods, so 44 pictures are missing between the two
                // that arrived.
                missing += double(step) / kStep - 1;
            } else {
                // Two ticks of tolerance allow for rounding in the conversion to 90 kHz.
                EXPECT_NEAR(double(step), double(kStep), 2.0) << "frame " << i;
            }
        }
        EXPECT_EQ(gaps, c.gaps);
        // The engine's own count of lost captures has to agree with the gap seen in the time
        // stamps, to within one picture.
        EXPECT_NEAR(double(sink.lost()), missing, 1.0);
    }
}

// The frame-rate control value divides the camera's rate: 30000/1001 pictures
// a second on NTSC, 25 on PAL.
TEST(SimMediaEngine, PictureRateIsTheInputRateOverTheControlValue)
{
    const struct {
        int lines, divider;
        uint64_t step; // 90 kHz ticks between pictures
    } cases[] = {{480, 1, 3003}, {480, 3, 9009}, {576, 1, 3600}, {576, 2, 7200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines, divider " + std::to_string(c.divider));
        StallingSink sink(milliseconds(0), c.divider, c.lines);
        std::vector<uint64_t> pts = engineTimeStamps(sink, 4);
        ASSERT_GE(pts.size(), 4u);
        // Four pictures give three steps, each checked on its own, so that an uneven rate cannot
        // hide in an average.
        for (size_t i = 1; i < pts.size(); ++i)
            EXPECT_NEAR(double(pts[i] - pts[i - 1]), double(c.step), 2.0) << "frame " << i;
    }
}

// ---------------------------------------------------------------------------
// The whole chip behind the driver

struct Frame {
    unsigned stream = 0;
    unsigned pictureCode = 0;
    std::vector<uint8_t> bytes; // record and PES packet
    // The driver's record takes the first 8 bytes of what was read.
    const uint8_t* pes() const { return bytes.data() + 8; }
    size_t pesSize() const { return bytes.size() - 8; }
    // PES byte 8 is the header data length, so the stream starts at 9 + 23 = 32, or at 9 + 95 =
    // 104 with motion data. The size below still includes the zero padding at the end.
    const uint8_t* es() const { return pes() + 9 + pes()[8]; }
    size_t esSize() const { return pesSize() - 9 - pes()[8]; }
};

class SimulatedChip : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto image = buildFirmwareImage();
        // The driver loads the image from this file, so it has to exist before vcodec_load_image.
        root.writeFile("/userdisk/vcodec.bin", std::string(image.begin(), image.end()));
        auto p = std::make_unique<InProcessPort>(chip, true);
        // Taken before the move, since ownership then passes to the driver.
        port = p.get();
        vcodex_attach(std::move(p));
        // Captures what the loader prints and drops it below, to keep it out of the test's output.
        testing::internal::CaptureStdout();
        // A failed assertion in SetUp also keeps the test body from running.
        ASSERT_EQ(vcodec_load_image(), 1);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(vcodec_int_enable(), 0);
    }
    void TearDown() override
    {
        encoder_stop();
        vcodex_close();
    }

    // Reads frames until `enough` says so; the time limit only ends a stuck
    // chip's wait (a starved machine delivers late, not fewer).
    std::vector<Frame> collect(const std::function<bool(const std::vector<Frame>&)>& enough)
    {
        std::vector<Frame> frames;
        auto end = steady_clock::now() + seconds(30);
        std::vector<uint8_t> buffer(VC_FRAME_READ_SIZE);
        // The condition is asked after each frame, so the result ends with the very frame that met
        // it. Failed reads and the time limit return fewer frames, so callers have to check the
        // sizes.
        while (steady_clock::now() < end && !enough(frames)) {
            tag_ChipFrameInfo info{};
            if (get_frameData(&info) != 0)
                break;
            Frame f;
            f.stream = vc_frame_stream_id(&info);
            f.pictureCode = info.param1[1] >> 4;
            if (encoding_stream_read(buffer.data(), int(buffer.size())) != 0)
                break;
            // The buffer has a fixed read size; only the record and the packet's units are kept.
            // An audio packet of 11 units gives 8 + 352 = 360 bytes.
            size_t size = 8 + vc_frame_units(&info) * 32;
            f.bytes.assign(buffer.begin(), buffer.begin() + long(size));
            frames.push_back(std::move(f));
        }
        return frames;
    }
    static std::vector<Frame> only(const std::vector<Frame>& frames, unsigned stream)
    {
        std::vector<Frame> out;
        for (const auto& f : frames)
            if (f.stream == stream)
                out.push_back(f);
        return out;
    }

    TempDeviceRoot root;
    // Made with its engine running, so these tests get real encoded pictures at the pace of the
    // clock.
    std::shared_ptr<SimChip> chip = std::make_shared<SimChip>();
    InProcessPort* port = nullptr;
};

bool startsWithStartCode(const uint8_t* p, uint8_t code) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code; }

struct JpegError {
    // Has to be the first member: libjpeg hands back a pointer to the manager, which is cast to
    // the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Width and height of a JPEG picture, through libjpeg; false when it does not decode.
bool decodeJpeg(const uint8_t* data, size_t size, int& width, int& height)
{
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    // The default handler would end the process; this one jumps back into decodeJpeg.
    error.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    // Set before the decompressor is created, so that an error at any later step arrives here. The
    // structure was zeroed above, so destroying it works even if creation failed.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, (unsigned long)size);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // Room for one line of 720 pixels with three components; a wider picture would overrun it.
    static uint8_t row[720 * 3];
    // All lines are read, because libjpeg decodes the data line by line and treats finishing early
    // as an error.
    while (info.output_scanline < info.output_height) {
        JSAMPROW r = row;
        jpeg_read_scanlines(&info, &r, 1);
    }
    jpeg_finish_decompress(&info);
    width = int(info.output_width);
    height = int(info.output_height);
    jpeg_destroy_decompress(&info);
    return true;
}

TEST_F(SimulatedChip, DefaultStreamsAfterEncoderStart)
{
    recoding_frame_rate_control(1, 15, 1); // snapshots at 2 a second
    ASSERT_EQ(encoder_start(), 0);
    // Waits for both streams, since 40 video frames take about 1.3 s and two snapshots about 1 s.
    auto frames = collect([](const std::vector<Frame>& f) {
        return only(f, kStreamSnapshot).size() >= 2 && only(f, kStreamMpeg4).size() >= 40;
    });

    auto video = only(frames, kStreamMpeg4);
    ASSERT_GE(video.size(), 40u);
    // The first frame is a key frame and carries the VOL; P-frames do not.
    EXPECT_EQ(video[0].pictureCode, kPictureKey);
    EXPECT_TRUE(startsWithStartCode(video[0].es(), 0x00));
    // The video object start code takes four bytes, so the VOL follows at 4, or at 5 when one more
    // byte lies between.
    EXPECT_TRUE(startsWithStartCode(video[0].es() + 4, 0x20) || startsWithStartCode(video[0].es() + 5, 0x20));
    EXPECT_EQ(video[1].pictureCode, kPicturePredicted);
    EXPECT_TRUE(startsWithStartCode(video[1].es(), 0xB6));
    EXPECT_EQ(video[15].pictureCode, kPictureKey); // key interval 15
    EXPECT_EQ(video[0].pes()[3], 0xE0);
    EXPECT_EQ(video[0].pes()[8], 23);

    auto snapshots = only(frames, kStreamSnapshot);
    ASSERT_GE(snapshots.size(), 2u);
    const Frame& s = snapshots[0];
    const uint8_t* jpeg = s.es();
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // The APP0 length counts its own two bytes but not the marker.
    EXPECT_EQ(jpeg[4] << 8 | jpeg[5], 16); // APP0 length
    // The driver's comment follows the APP0 segment, at PES data byte 52.
    EXPECT_EQ((std::vector<uint8_t>(s.pes() + 52, s.pes() + 56)), (std::vector<uint8_t>{0xFF, 0xFE, 0x00, 0x7E}));
    int w = 0, h = 0;
    // The driver's inserted comment must leave a picture that still decodes, here with the zero
    // padding behind it.
    EXPECT_TRUE(decodeJpeg(jpeg, s.esSize(), w, h));
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 480);

    auto audio = only(frames, kStreamAudio);
    ASSERT_GE(audio.size(), 10u);
    // 320 bytes at 8000 a second are 40 ms, and 32 + 320 is already a whole number of units, so
    // nothing is padded.
    EXPECT_EQ(audio[0].pesSize(), 352u); // 32-byte header and 40 ms of mu-law
    EXPECT_EQ(audio[0].esSize(), 320u);
}

TEST_F(SimulatedChip, FrameRateAndKeyIntervalFollowTheCommands)
{
    recoding_frame_rate_control(0, 3, 1); // 10 a second
    // The key interval here is 5.
    gop_structure(0, 1, 5, 1);
    recoding_frame_rate_control(1, 30, 1);
    encoder_start();
    auto start = steady_clock::now();
    auto video =
        only(collect([](const std::vector<Frame>& f) { return only(f, kStreamMpeg4).size() >= 12; }), kStreamMpeg4);
    double seconds = duration<double>(steady_clock::now() - start).count();
    ASSERT_GE(video.size(), 12u);
    // Twelve pictures span eleven periods, about 1.1 s at this rate; at the full camera rate they
    // would take under 0.4 s.
    EXPECT_GT(seconds, 0.9); // about 10 per second, not 30
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(video[i].pictureCode, i % 5 == 0 ? kPictureKey : kPicturePredicted) << i;

    // Exactly 12 video frames have been read, so 12 and 13 come next, ahead of the regular key
    // frame at 15. Either may be the forced one, because a picture encoded before the command can
    // still be waiting.
    force_I(0);
    auto next =
        only(collect([](const std::vector<Frame>& f) { return only(f, kStreamMpeg4).size() >= 2; }), kStreamMpeg4);
    ASSERT_FALSE(next.empty());
    EXPECT_TRUE(next[0].pictureCode == kPictureKey || next[1].pictureCode == kPictureKey);
}

TEST_F(SimulatedChip, SizeAndCodecChangesReachTheStream)
{
    encode_standard(0, 0); // MJPEG on channel 0
    set_qscale_code(0, 33);
    // Mode 3 is expected to give the 320 x 240 checked below.
    vcodec_set_video_res(3, 0);
    encoder_start();
    auto mjpeg =
        only(collect([](const std::vector<Frame>& f) { return only(f, kStreamMjpeg).size() >= 3; }), kStreamMjpeg);
    ASSERT_GE(mjpeg.size(), 3u);
    int w = 0, h = 0;
    ASSERT_TRUE(decodeJpeg(mjpeg.back().es(), mjpeg.back().esSize(), w, h));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // Each MJPEG picture stands alone, so even the third one is marked as a key picture.
    EXPECT_EQ(mjpeg.back().pictureCode, kPictureKey);
}

TEST_F(SimulatedChip, MotionDetectionAddsTheMotionHeader)
{
    motion_detect_on_off(1);
    encoder_start();
    auto video =
        only(collect([](const std::vector<Frame>& f) { return only(f, kStreamMpeg4).size() >= 5; }), kStreamMpeg4);
    ASSERT_GE(video.size(), 5u);
    const Frame& f = video.back();
    // 23 bytes of time stamps and stuffing plus 72 of motion data.
    EXPECT_EQ(f.pes()[8], 95);
    EXPECT_EQ(f.pes()[20] & 0x7F, 0x53);
    // Bytes 32 to 103 are the motion block. Which cells are set depends on the time of the run, so
    // any set bit will do.
    EXPECT_TRUE(std::any_of(f.pes() + 32, f.pes() + 104, [](uint8_t b) { return b != 0; }));
}

TEST_F(SimulatedChip, OnScreenTextIsKeptPerLine)
{
    enc_osd_on_off(0, 1);
    enc_display_string(1, 2, 3, "Gate-14:05:09");
    // The same line number again, so this text has to replace the first and not add a second line.
    enc_display_string(1, 2, 3, "Gate-14:05:10");
    // The encoder has not been started: the text commands reach the settings without it.
    auto s = chip->settings();
    EXPECT_TRUE(s.osdShown[0]);
    ASSERT_EQ(s.osdLines.count(1), 1u);
    EXPECT_EQ(s.osdLines[1].text, "Gate-14:05:10");
    EXPECT_EQ(s.osdLines[1].x, 2);
    EXPECT_EQ(s.osdLines[1].y, 3);
}

TEST_F(SimulatedChip, TalkBackAudioReachesTheDecoder)
{
    video_decoder_start(2);
    std::vector<uint8_t> sunk;
    // Called from the chip while its mutex is held, so it only copies the bytes.
    chip->setDecodedAudioSink([&](const uint8_t* data, size_t size) { sunk.insert(sunk.end(), data, data + size); });
    std::vector<uint8_t> played;
    for (int i = 0; i < 3; ++i) {
        // 32-byte header (23 bytes of header data), then 160 audio bytes.
        std::vector<uint8_t> packet(192, 0xFF);
        // The length is 192 - 6 = 186, and 0x17 is the 23 bytes of header data.
        const uint8_t header[] = {0, 0, 1, 0xC0, 0, 186, 0x87, 0xC0, 0x17};
        std::memcpy(packet.data(), header, sizeof header);
        for (size_t k = 32; k < packet.size(); ++k)
            packet[k] = uint8_t(i * 160 + k);
        played.insert(played.end(), packet.begin() + 32, packet.end());
        ASSERT_EQ(decoding_stream_write(packet.data(), int(packet.size())), 0);
    }
    // The chip asks for each block in its own time, so the writes above can return before the last
    // one has been taken.
    EXPECT_TRUE(eventually([&] { return chip->counters().decodedAudioBytes >= 3 * 160; }, seconds(5)));
    EXPECT_EQ(chip->counters().decodedAudioBytes, 3u * 160);
    EXPECT_EQ(chip->counters().decoderBlocks, 3u);
    EXPECT_EQ(chip->decodedAudio(), played);
    // Taking the sink away needs the chip's mutex, so no call to it is still running when sunk is
    // read.
    chip->setDecodedAudioSink({});
    EXPECT_EQ(sunk, played);
}

TEST_F(SimulatedChip, ReaderThatStopsReadingHoldsTheChipBack)
{
    encoder_start();
    // With no reader the driver stops asking for frames once a ring holds
    // three; the chip's queue fills and it captures nothing more.
    auto skipped = [this] { return chip->counters().capturesSkipped; };
    ASSERT_TRUE(eventually([&] { return skipped() > 0; }, milliseconds(5000)));
    // Taken once the chip has begun to skip, that is, with its own queue full.
    auto delivered = chip->counters().framesDelivered;
    EXPECT_LE(delivered, 5u);
    // Ten more capture times pass, and still nothing reaches the host.
    const auto skippedBefore = skipped();
    // Waiting on the skip count rather than on a fixed time proves that the captures really came
    // due, even on a slow machine.
    ASSERT_TRUE(eventually([&] { return skipped() >= skippedBefore + 10; }, milliseconds(5000)));
    EXPECT_EQ(chip->counters().framesDelivered, delivered);
    // At most 5 frames had been delivered and 6 more can be queued, so 20 frames can only arrive
    // if reading starts the captures again.
    auto frames = collect([](const std::vector<Frame>& f) { return f.size() >= 20; });
    EXPECT_EQ(frames.size(), 20u);
}

} // namespace
