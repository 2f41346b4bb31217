// The MPEG-4 decoder on streams from the simulated chip's encoder: nothing
// before the first volume header, pictures from it on, and streams whose
// pictures the buffers cannot hold refused before anything is written.
#include "mpeg4_encoder.h"
#include "picture_decoder.h"
#include "picture_format.h"

#include <gtest/gtest.h>

namespace media {
namespace {

// Frames of a moving grey ramp; key frames (with the volume header) every keyInterval.
std::vector<std::vector<uint8_t>> Stream(int width, int height, int frames, int keyInterval = 5)
{
    Mpeg4Encoder encoder;
    Mpeg4Encoder::Settings settings;
    settings.width = width;
    settings.height = height;
    settings.keyInterval = keyInterval;
    EXPECT_TRUE(encoder.configure(settings));
    Picture picture;
    picture.resize(width, height);
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < frames; ++i) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.rowY(y)[x] = uint8_t(16 + (x + 4 * i) % 200);
        std::vector<uint8_t> frame;
        bool key = false;
        EXPECT_TRUE(encoder.encode(picture, false, frame, key));
        out.push_back(frame);
    }
    return out;
}

struct Decoded {
    std::vector<DecodeResult> results;
    int width = 0, height = 0;
};

Decoded DecodeAll(PictureDecoder& decoder, const std::vector<std::vector<uint8_t>>& frames, std::vector<uint8_t>& out,
                  size_t capacity)
{
    Decoded d;
    for (const auto& f : frames)
        d.results.push_back(decoder.Decode(f.data(), f.size(), out.data(), capacity, d.width, d.height));
    return d;
}

TEST(Mpeg4Decoder, PicturesStartAtTheFirstVolumeHeader)
{
    auto decoder = CreateMpeg4Decoder(nullptr);
    ASSERT_NE(decoder, nullptr);
    std::vector<uint8_t> out(kPictureBufferBytes);
    auto frames = Stream(352, 288, 10);
    // Joining after the first key frame: frames 1 to 4 have no header before them.
    frames.erase(frames.begin());
    const Decoded d = DecodeAll(*decoder, frames, out, out.size());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d.results[size_t(i)], DecodeResult::kNoPicture) << "frame " << i + 1;
    for (size_t i = 4; i < d.results.size(); ++i)
        EXPECT_EQ(d.results[i], DecodeResult::kPicture) << "frame " << i + 1;
    EXPECT_EQ(d.width, 352);
    EXPECT_EQ(d.height, 288);
    // BGR of the ramp: grey, so the three channels agree.
    const uint8_t* p = &out[(100 * 352 + 50) * 3];
    EXPECT_NEAR(p[0], p[1], 4);
    EXPECT_NEAR(p[1], p[2], 4);
}

TEST(Mpeg4Decoder, RefusesStreamsTheBuffersCannotHoldAndTakesTheNextOne)
{
    auto decoder = CreateMpeg4Decoder(nullptr);
    ASSERT_NE(decoder, nullptr);
    struct Case {
        int width, height;
        size_t capacity;
        DecodeResult result;
    } cases[] = {
        {720, 800, kPictureBufferBytes, DecodeResult::kRefused}, // larger than a picture buffer
        {352, 240, 352 * 240 * 3 - 1, DecodeResult::kRefused},   // one byte short of this buffer
        {720, 576, kPictureBufferBytes, DecodeResult::kPicture},
        {360, 240, kPictureBufferBytes, DecodeResult::kPicture}, // the device's picture size 3
        {800, 600, kPictureBufferBytes, DecodeResult::kPicture},
        {320, 240, kPictureBufferBytes, DecodeResult::kPicture},
    };
    std::vector<uint8_t> out(kPictureBufferBytes + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::fill(out.begin(), out.end(), 0x5A);
        const Decoded d = DecodeAll(*decoder, Stream(c.width, c.height, 3, 3), out, c.capacity);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        // The key frame decides; a refused stream's later frames find no header and show nothing.
        EXPECT_EQ(d.results[0], c.result);
        for (size_t i = 1; i < d.results.size(); ++i)
            EXPECT_EQ(d.results[i],
                      c.result == DecodeResult::kRefused ? DecodeResult::kNoPicture : DecodeResult::kPicture);
        if (c.result == DecodeResult::kRefused) {
            EXPECT_EQ(std::count(out.begin(), out.end(), 0x5A), std::ptrdiff_t(out.size())) << "nothing written";
        }
    }
}

} // namespace
} // namespace media
