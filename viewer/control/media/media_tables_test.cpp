// Tables for the portable media pieces: G.711, playback framing, the
// deinterlace filter, motion-window geometry, pacing, snapshot names and the
// YUY2 conversion.
#include "deinterlace.h"
#include "frame_pacer.h"
#include "g711.h"
#include "motion_request.h"
#include "overlay_geometry.h"
#include "playback_framing.h"
#include "snapshot_name.h"
#include "yuy2.h"

#include <gtest/gtest.h>

#include <vector>

namespace media {
namespace {

TEST(G711, DecodesAndEncodesTheReferenceCodes)
{
    // The top bit carries the sign and the other bits are stored inverted, so 0xFF and 0x7F both
    // decode to 0, and 0x00 is the loudest negative sample.
    struct {
        uint8_t code;
        int16_t sample;
    } decode[] = {{0xFF, 0}, {0x7F, 0}, {0x00, -32124}, {0x80, 32124}, {0xFE, 8}, {0x7E, -8}, {0xF0, 120}, {0xEF, 132}};
    for (auto c : decode)
        EXPECT_EQ(MuLawToLinear(c.code), c.sample) << int(c.code);

    // Samples beyond the largest decodable value are clipped: 32767 gives 0x80, as 32124 does. The
    // negative extreme gives 0x02 because the encoder does not emit the zero code. -1 falls in the
    // zero step but keeps its sign, hence 0x7F.
    struct {
        int16_t sample;
        uint8_t code;
    } encode[] = {{0, 0xFF},     {32767, 0x80}, {-32768, 0x02}, {-32124, 0x02},
                  {32124, 0x80}, {8, 0xFE},     {-8, 0x7E},     {-1, 0x7F}};
    for (auto c : encode)
        EXPECT_EQ(LinearToMuLaw(c.sample), c.code) << c.sample;

    // Every code but the suppressed zero code survives decoding and encoding again.
    for (int code = 0; code < 256; ++code) {
        // 0x00 decodes to -32124, which encodes as 0x02, so it cannot return to itself.
        if (code == 0x00 || code == 0x7F) // 0x7F is negative zero, which encodes as 0xFF
            continue;
        EXPECT_EQ(LinearToMuLaw(MuLawToLinear(uint8_t(code))), code) << code;
    }
}

TEST(G711, MutedFramesExpandToSilenceOfTheirLength)
{
    const uint8_t codes[] = {0x00, 0x80, 0x10};
    // The fourth element is a guard: a count of 3 must leave its 7 alone.
    int16_t samples[4] = {7, 7, 7, 7};
    ExpandMuLaw(codes, 3, samples, true);
    EXPECT_EQ(std::vector<int16_t>(samples, samples + 4), (std::vector<int16_t>{0, 0, 0, 7}));
    ExpandMuLaw(codes, 3, samples, false);
    EXPECT_EQ(samples[0], -32124);
    EXPECT_EQ(samples[1], 32124);
}

TEST(PlaybackFraming, FramesSplitToTheBufferSizeAndKeepTheirRealLength)
{
    // The last chunk holds only what remains: 1025 over 1024 gives 1024 samples at offset 0 and 1
    // at offset 1024, not a second full buffer. An empty frame or a zero buffer size gives no
    // chunks.
    struct Case {
        size_t frame, buffer;
        std::vector<std::pair<size_t, size_t>> chunks; // offset, samples
    } cases[] = {
        {0, 1024, {}},
        {160, 1024, {{0, 160}}},
        {1024, 1024, {{0, 1024}}},
        {1025, 1024, {{0, 1024}, {1024, 1}}},
        {4096, 1024, {{0, 1024}, {1024, 1024}, {2048, 1024}, {3072, 1024}}},
        {500, 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<size_t, size_t>> got;
        for (const PlaybackChunk& p : SplitForPlayback(c.frame, c.buffer))
            got.emplace_back(p.offset, p.samples);
        EXPECT_EQ(got, c.chunks) << c.frame << " bytes over " << c.buffer;
    }
}

TEST(Deinterlace, TriangleFilterOnASmallPicture)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> rows; // one byte a row, then the same again (two bytes a row)
        std::vector<uint8_t> filtered;
    } cases[] = {
        {"a bright line between dark rows", {0, 0, 255, 0, 0}, {0, 63, 127, 63, 0}},
        {"first and last rows copied", {255, 0, 0, 0, 255}, {255, 63, 0, 63, 255}},
        {"flat picture unchanged", {90, 90, 90, 90}, {90, 90, 90, 90}},
        {"one row", {200}, {200}},
        {"two rows", {10, 250}, {10, 250}},
    };
    for (const Case& c : cases) {
        const int rows = int(c.rows.size());
        std::vector<uint8_t> source, expected;
        for (size_t y = 0; y < c.rows.size(); ++y) {
            source.insert(source.end(), {c.rows[y], uint8_t(255 - c.rows[y])});
            expected.insert(expected.end(), {c.filtered[y], 0});
        }
        std::vector<uint8_t> out(source.size(), 0xAA);
        TriangleFilter(source.data(), out.data(), rows, 2);
        for (size_t y = 0; y < c.rows.size(); ++y)
            EXPECT_EQ(out[2 * y], c.filtered[y]) << c.name << ", row " << y;
        // The second byte of each row is filtered on its own.
        std::vector<uint8_t> inverse(c.rows.size());
        for (size_t y = 0; y < c.rows.size(); ++y)
            inverse[y] = out[2 * y + 1];
        // Only the copied outer rows are exact complements. Inside, rounding down breaks the
        // relation: beside the bright line the two bytes are 63 and 191, which add up to 254.
        EXPECT_EQ(inverse.front(), 255 - c.rows.front()) << c.name;
        EXPECT_EQ(inverse.back(), 255 - c.rows.back()) << c.name;
    }
}

TEST(OverlayGeometry, DeviceWindowsAtSeveralAreaSizes)
{
    // Edges are scaled and rounded up: at 720 wide, left 100 gives 100 * 720 / 350 = 205.7, so
    // 206, and right 200 gives 411.4, so 412. Grid bottom 305 scales to the full height and is
    // pulled back to the last row, while a right edge at grid 350 stays at the full width.
    struct Case {
        int areaWidth, areaHeight;
        GridRect grid;
        WindowRect window;
    } cases[] = {
        {350, 305, {100, 100, 100, 100}, {100, 100, 200, 200}},
        {700, 610, {100, 100, 100, 100}, {200, 200, 400, 400}},
        {720, 480, {100, 100, 100, 100}, {206, 158, 412, 315}},
        {176, 144, {100, 100, 100, 100}, {51, 48, 101, 95}},
        // Top and bottom stay inside the area's last row.
        {350, 305, {0, 250, 50, 55}, {0, 250, 50, 304}},
        {720, 480, {300, 300, 50, 5}, {618, 473, 720, 479}},
    };
    for (const Case& c : cases) {
        const WindowRect w = GridToWindow(c.grid, c.areaWidth, c.areaHeight);
        EXPECT_EQ((std::vector<int>{w.left, w.top, w.right, w.bottom}),
                  (std::vector<int>{c.window.left, c.window.top, c.window.right, c.window.bottom}))
            << c.areaWidth << "x" << c.areaHeight;
    }
}

TEST(OverlayGeometry, ConvertingBackAndForthNeverDrifts)
{
    const std::pair<int, int> areas[] = {{350, 305}, {704, 480}, {720, 576}, {320, 240}, {176, 144}, {1023, 767}};
    for (auto [areaWidth, areaHeight] : areas) {
        SCOPED_TRACE(std::to_string(areaWidth) + "x" + std::to_string(areaHeight));
        // The bounds keep each window inside the area, so the limit to the last row in
        // GridToWindow does not take part here.
        for (int x = 0; x + 40 < areaWidth && x / 2 + 33 < areaHeight; x += 7) {
            const WindowRect window{x, x / 2, x + 40, x / 2 + 33};
            // This first conversion may snap the window to a grid position; from then on, rounding
            // up and then down must give the same grid rectangle.
            const GridRect once = WindowToGrid(window, areaWidth, areaHeight);
            const GridRect twice = WindowToGrid(GridToWindow(once, areaWidth, areaHeight), areaWidth, areaHeight);
            ASSERT_EQ((std::vector<int>{once.left, once.top, once.width, once.height}),
                      (std::vector<int>{twice.left, twice.top, twice.width, twice.height}))
                << "window x " << x;
            // With at least one pixel per grid step, rounding up moves an edge by less than one
            // step, so rounding down restores it. In narrower areas, such as 320, grid positions
            // share pixels and cannot all come back.
            if (areaWidth >= kMotionGridWidth && areaHeight >= kMotionGridHeight && x + 40 < kMotionGridWidth) {
                // A larger area holds every grid position exactly.
                const GridRect grid{x, x / 2, 40, 33};
                const GridRect back = WindowToGrid(GridToWindow(grid, areaWidth, areaHeight), areaWidth, areaHeight);
                ASSERT_EQ((std::vector<int>{back.left, back.top, back.width, back.height}),
                          (std::vector<int>{grid.left, grid.top, grid.width, grid.height}))
                    << "grid x " << x;
            }
        }
    }
}

TEST(OverlayGeometry, AWindowAlarmsFromItsThresholdOn)
{
    EXPECT_TRUE(MotionAlarmed(10, 10));
    EXPECT_FALSE(MotionAlarmed(9, 10));
    EXPECT_TRUE(MotionAlarmed(100, 1));
}

TEST(FramePacer, FramesAreDueAtTheirStampsFromTheFirstOn)
{
    struct Step {
        uint32_t stamp, now, wait;
        int taken = -1; // when the frame was taken from the stream; -1: now
    };
    // A frame is due at the anchor's clock plus its stamp's distance from the anchor's stamp: with
    // 1000 anchored at 50000, stamp 1500 is due at 50500, so asking at 50499 gives 1. A late frame
    // leaves the anchor in place: stamp 200 is due at 210 and also gets 0 at 305. Clock and stamps
    // wrap at 32 bits, so 0xFFFFFF00 plus 300 is 44.
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"first frame at once, later ones at their distance",
         {{1000, 50000, 0}, {1500, 50000, 500}, {1500, 50499, 1}, {1500, 50500, 0}, {1533, 50510, 23}}},
        {"late frames are shown at once", {{0, 10, 0}, {100, 300, 0}, {200, 305, 0}}},
        {"the clock wraps", {{100, 0xFFFFFF00u, 0}, {400, 0xFFFFFF00u, 300}, {400, 44, 0}}},
        {"the stamps wrap", {{0xFFFFFFF0u, 1000, 0}, {0x10, 1000, 32}}},
        {"a jump far ahead anchors again", {{0, 1000, 0}, {100000, 1010, 0}, {100040, 1010, 40}}},
        {"anchored when the first frame was taken, not when it was ready",
         {{1000, 50100, 0, 50000}, {1033, 50100, 0, 50033}, {1500, 50100, 400, 50090}}},
    };
    for (const Case& c : cases) {
        // One pacer serves all steps of a case, since the anchor set by its first frame decides
        // the later waits.
        FramePacer pacer;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            // In the last case the anchor is 50000, when the first frame was taken, so stamp 1500
            // is due at 50500 and waits 400 at 50100. Anchoring at 50100 would give 500.
            const uint32_t taken = s.taken < 0 ? s.now : uint32_t(s.taken);
            EXPECT_EQ(pacer.WaitMs(s.stamp, s.now, taken), s.wait) << c.name << ", step " << i;
        }
    }
}

TEST(SnapshotName, FoldersGetATimeNameAndJpegFilesAreKept)
{
    std::tm t{};
    t.tm_year = 2007 - 1900;
    // std::tm counts months from 0, so this 10 must appear as 11 in the name.
    t.tm_mon = 10; // November
    t.tm_mday = 9;
    t.tm_hour = 8;
    t.tm_min = 5;
    t.tm_sec = 3;
#ifdef _WIN32
    const std::string sep = "\\";
#else
    const std::string sep = "/";
#endif
    // The numbers in a name have no leading zeros. A folder that already ends in a slash of either
    // kind gets no second one. The extension counts only at the very end and in either case, so
    // DOOR.JPEG is a file and shots.jpg.d a folder.
    struct Case {
        std::string path, name;
    } cases[] = {
        {"c:\\AVITest", "c:\\AVITest" + sep + "2007_11_9_8_5_3.jpg"},
        {"c:\\AVITest\\", "c:\\AVITest\\2007_11_9_8_5_3.jpg"},
        {"/tmp/shots/", "/tmp/shots/2007_11_9_8_5_3.jpg"},
        {"c:\\shots\\door.jpg", "c:\\shots\\door.jpg"},
        {"c:\\shots\\DOOR.JPEG", "c:\\shots\\DOOR.JPEG"},
        {"c:\\shots.jpg.d", "c:\\shots.jpg.d" + sep + "2007_11_9_8_5_3.jpg"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SnapshotFileName(c.path, t), c.name) << c.path;
}

} // namespace
} // namespace media

namespace media {
namespace {

TEST(MotionRequest, TheEditorsWindowsBecomeOneSetParamForm)
{
    const std::string door = "motiondetect_winenable01=1&motiondetect_winname01=Door&motiondetect_winleft01=20&"
                             "motiondetect_wintop01=10&motiondetect_winwidth01=100&motiondetect_winheight01=80&"
                             "motiondetect_winobjsize01=50&motiondetect_winsensitivity=3";
    const std::string off2 = "motiondetect_winenable02=0&motiondetect_winname02=";
    const std::string off3 = "motiondetect_winenable03=0&motiondetect_winname03=";
    const MotionWindowEdit doorWindow{true, "Door", 50, {20, 10, 100, 80}}, off{};
    using Windows = std::array<MotionWindowEdit, 3>;
    // With windows 1 and 2 left out, the sensitivity opens the form without a leading '&'. A side
    // of exactly 32 passes, while 31 stops the save however long the other side is. Names are cut
    // before encoding, so 15 characters may grow, here to 23.
    struct Case {
        const char* name;
        std::array<MotionWindowEdit, 3> windows;
        MotionSave result;
        std::string form;
        std::array<bool, 3> badPercent;
    } cases[] = {
        {"one window", Windows{{doorWindow, off, off}}, MotionSave::kReady, door + "&" + off2 + "&" + off3, {}},
        {"all off",
         Windows{},
         MotionSave::kReady,
         "motiondetect_winenable01=0&motiondetect_winname01=&motiondetect_winsensitivity=3&" + off2 + "&" + off3,
         {}},
        {"a bad percent leaves its window out and the form whole",
         Windows{{MotionWindowEdit{true, "Door", 101, {20, 10, 100, 80}},
                  MotionWindowEdit{true, "Gate", 0, {0, 0, 40, 40}}, off}},
         MotionSave::kReady,
         "motiondetect_winsensitivity=3&" + off3,
         {true, true, false}},
        {"a window under 32 x 32 stops the save",
         Windows{{doorWindow, MotionWindowEdit{true, "Tiny", 50, {0, 0, 31, 200}}, off}},
         MotionSave::kTooSmall,
         "",
         {}},
        {"names are encoded and cut to the device's length",
         Windows{{off, MotionWindowEdit{true, "a&b=c d/ef0123456789", 7, {1, 2, 32, 32}}, off}},
         MotionSave::kReady,
         "motiondetect_winenable01=0&motiondetect_winname01=&motiondetect_winsensitivity=3&motiondetect_winenable02=1&"
         "motiondetect_winname02=a%26b%3Dc%20d%2Fef01234&motiondetect_winleft02=1&motiondetect_wintop02=2&"
         "motiondetect_winwidth02=32&motiondetect_winheight02=32&motiondetect_winobjsize02=7&" +
             off3,
         {}},
    };
    for (const Case& c : cases) {
        // The start value shows that a stopped save leaves url alone, even though window 1 was
        // already added to the form.
        std::string url = "unchanged";
        std::array<bool, 3> bad{};
        EXPECT_EQ(BuildMotionRequest(c.windows, 3, url, bad), c.result) << c.name;
        if (c.result == MotionSave::kReady)
            EXPECT_EQ(url, "/kivo-cgi/setParam.cgi?" + c.form) << c.name;
        else
            EXPECT_EQ(url, "unchanged") << c.name;
        EXPECT_EQ(bad, c.badPercent) << c.name;
    }
}

TEST(Yuy2, ConvertsPairsOfPixelsToStudioRangeLumaAndSharedChroma)
{
    // Luma runs from 16 to 235 and greys have chroma 128: grey 128 gives 16 + 219 * 128 / 255 =
    // 125.9, so 126. Both pixels of a pair share one U and one V.
    struct Case {
        const char* what;
        std::vector<uint8_t> bgr;  // the row
        std::vector<uint8_t> yuy2; // Y0 U Y1 V ...
    } cases[] = {
        {"black, white", {0, 0, 0, 255, 255, 255}, {16, 128, 235, 128}},
        {"red twice", {0, 0, 255, 0, 0, 255}, {82, 90, 82, 240}},
        {"blue twice", {255, 0, 0, 255, 0, 0}, {41, 240, 41, 110}},
        {"green twice", {0, 255, 0, 0, 255, 0}, {144, 54, 144, 34}},
        // An odd last pixel pairs with itself.
        {"grey, grey, white", {128, 128, 128, 128, 128, 128, 255, 255, 255}, {126, 128, 126, 128, 235, 128, 235, 128}},
    };
    for (const Case& c : cases) {
        const int width = int(c.bgr.size() / 3);
        // An odd width is rounded up to a whole pair of 4 bytes, so width 3 needs (3 + 1) / 2 * 4
        // = 8; the extra byte is a guard.
        std::vector<uint8_t> out(size_t((width + 1) / 2 * 4) + 1, 0x5A);
        BgrRowToYuy2(c.bgr.data(), width, out.data());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), c.yuy2) << c.what;
        EXPECT_EQ(out.back(), 0x5A) << c.what << ": written past the row";
    }
}

} // namespace
} // namespace media
