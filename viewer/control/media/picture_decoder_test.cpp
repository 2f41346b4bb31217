// The decoder seam on this platform: JPEG through the system's library, the
// size check before decoding, and the MPEG-4 decoder's presence.
#include "picture_decoder.h"
#include "picture_format.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace media {
namespace {

// A BGR picture: left half blue, right half red, a white bar across the middle.
std::vector<uint8_t> TestPicture(int width, int height)
{
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &bgr[(size_t(y) * width + x) * 3];
            // At height 240 the bar covers rows 112 to 127. It overrides both halves by setting
            // all three channels to 240.
            const bool bar = y >= height / 2 - 8 && y < height / 2 + 8;
            p[0] = bar || x < width / 2 ? 240 : 16;
            p[1] = bar ? 240 : 16;
            p[2] = bar || x >= width / 2 ? 240 : 16;
        }
    return bgr;
}

std::vector<uint8_t> Jpeg(int width, int height)
{
    std::vector<uint8_t> jpeg;
    // A gtest ASSERT needs a function returning void, so a failed encode is only recorded here and
    // the caller still gets the vector. The temporary picture lives until the call has returned.
    EXPECT_TRUE(EncodeJpeg(TestPicture(width, height).data(), width, height, 75, jpeg));
    return jpeg;
}

TEST(JpegDecoder, DecodesWhatWasEncodedToBgrTopDown)
{
    const int width = 352, height = 240;
    const std::vector<uint8_t> jpeg = Jpeg(width, height);
    // Stops the test before the next lines index the vector. They expect FF D8, the marker that
    // starts a JPEG file.
    ASSERT_GT(jpeg.size(), 100u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);

    auto decoder = CreateJpegDecoder();
    std::vector<uint8_t> out(kPictureBufferBytes);
    int w = 0, h = 0;
    ASSERT_EQ(decoder->Decode(jpeg.data(), jpeg.size(), out.data(), out.size(), w, h), DecodeResult::kPicture);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    const std::vector<uint8_t> want = TestPicture(width, height);
    // Sample points away from the edges, where compression keeps colours close.
    for (auto [x, y] : {std::pair{40, 20}, {300, 20}, {40, 200}, {300, 220}, {176, 120}}) {
        for (int c = 0; c < 3; ++c) {
            const size_t at = (size_t(y) * width + x) * 3 + size_t(c);
            // Channels are 16 or 240, so swapping blue and red would miss by about 224, far
            // outside the tolerance of 24.
            EXPECT_NEAR(out[at], want[at], 24) << x << "," << y << " channel " << c;
        }
    }
}

TEST(JpegDecoder, DecodesAnySizeTheBuffersHoldAndRefusesLargerOnes)
{
    auto decoder = CreateJpegDecoder();
    std::vector<uint8_t> out(kPictureBufferBytes, 0x5A);
    // The cases bound the picture buffer from both sides: it must hold 800 x 600 at 1,440,000
    // bytes but not 720 x 1000 at 2,160,000. The last case declares a capacity one byte below the
    // 304,128 its picture needs, although the real buffer is larger.
    struct Case {
        int width, height;
        size_t capacity;
        DecodeResult result;
    } cases[] = {
        {720, 576, kPictureBufferBytes, DecodeResult::kPicture},
        {704, 480, kPictureBufferBytes, DecodeResult::kPicture},
        {360, 288, kPictureBufferBytes, DecodeResult::kPicture}, // the device's picture size 3
        {320, 240, kPictureBufferBytes, DecodeResult::kPicture},
        {176, 144, kPictureBufferBytes, DecodeResult::kPicture},
        {800, 600, kPictureBufferBytes, DecodeResult::kPicture},
        {720, 1000, kPictureBufferBytes, DecodeResult::kRefused}, // larger than a picture buffer
        {352, 288, 352 * 288 * 3 - 1, DecodeResult::kRefused},    // one byte short
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> jpeg = Jpeg(c.width, c.height);
        // Renews the guard bytes from the declared capacity on, since earlier pictures have
        // overwritten them. When the capacity is the whole buffer, only the last byte is refilled,
        // which keeps the range valid.
        std::fill(out.begin() + std::min(c.capacity, out.size() - 1), out.end(), 0x5A);
        int w = 0, h = 0;
        EXPECT_EQ(decoder->Decode(jpeg.data(), jpeg.size(), out.data(), c.capacity, w, h), c.result)
            << c.width << "x" << c.height;
        // The size is expected for refused pictures too, so a caller can tell what did not fit.
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        // With the full capacity there is no byte after it to look at.
        if (c.result == DecodeResult::kRefused && c.capacity < out.size()) {
            EXPECT_EQ(out[c.capacity], 0x5A) << "nothing written past the buffer";
        }
    }
}

TEST(JpegDecoder, BrokenDataFailsAndTheNextPictureStillDecodes)
{
    auto decoder = CreateJpegDecoder();
    std::vector<uint8_t> out(kPictureBufferBytes);
    int w = 0, h = 0;
    // There is no start marker at the front, so this is not recognisable as a JPEG.
    const uint8_t garbage[] = {0x00, 0x01, 0x02, 0x03, 0xFF, 0xD9};
    EXPECT_EQ(decoder->Decode(garbage, sizeof garbage, out.data(), out.size(), w, h), DecodeResult::kFailed);
    std::vector<uint8_t> headOnly = Jpeg(352, 240);
    // Unlike the garbage above, this begins as a proper JPEG but ends long before any picture
    // data.
    headOnly.resize(20);
    EXPECT_EQ(decoder->Decode(headOnly.data(), headOnly.size(), out.data(), out.size(), w, h), DecodeResult::kFailed);
    const std::vector<uint8_t> good = Jpeg(352, 240);
    // The same decoder object is used after two failures, so neither may leave state behind that
    // spoils the next picture.
    EXPECT_EQ(decoder->Decode(good.data(), good.size(), out.data(), out.size(), w, h), DecodeResult::kPicture);
}

TEST(Mpeg4Decoder, IsThereWhereXvidIs)
{
    std::string why;
    auto decoder = CreateMpeg4Decoder(&why);
#ifdef _WIN32
    // The test prefix has no xvidcore.dll: the window reports that and shows nothing.
    EXPECT_EQ(decoder, nullptr);
    // The reason must name the missing library, not merely be non-empty.
    EXPECT_NE(why.find("xvidcore.dll"), std::string::npos) << why;
#else
    ASSERT_NE(decoder, nullptr);
    EXPECT_TRUE(why.empty());
    std::vector<uint8_t> out(kPictureBufferBytes);
    int w = 0, h = 0;
    // An MPEG-4 picture start code with no volume header before it, so the picture's size is
    // unknown.
    const uint8_t noHeader[] = {0x00, 0x00, 0x01, 0xB6, 0x10, 0x20, 0x30, 0x40};
    // Either kNoPicture or kFailed will do; only claiming a picture is wrong.
    EXPECT_NE(decoder->Decode(noHeader, sizeof noHeader, out.data(), out.size(), w, h), DecodeResult::kPicture);
#endif
}

} // namespace
} // namespace media
