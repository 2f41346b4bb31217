#pragma once
// One small seam over the picture decoders: MPEG-4 through XviD's decoder
// interface and JPEG through the system's JPEG library (libjpeg-turbo on
// Linux, the Windows Imaging Component on Windows). Every decoder writes
// packed BGR, top-down, into a buffer the caller owns, and refuses a picture
// before decoding it when its size would not fit that buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace media {

enum class DecodeResult {
    kPicture,   // a picture was written
    kNoPicture, // nothing to show yet (headers only, no volume header seen)
    kRefused,   // the picture is too large for the buffer
    kFailed,    // broken data; the decoder starts afresh at the next frame
};

class PictureDecoder {
public:
    virtual ~PictureDecoder() = default;
    // Decodes one frame into out (capacity bytes); width and height are set
    // with kPicture and kRefused.
    virtual DecodeResult Decode(const uint8_t* data, size_t length, uint8_t* out, size_t capacity, int& width,
                                int& height) = 0;
};

// Null, with the reason in whyNot, when the decoder library is missing.
std::unique_ptr<PictureDecoder> CreateMpeg4Decoder(std::string* whyNot);
std::unique_ptr<PictureDecoder> CreateJpegDecoder();

// BGR top-down picture to JPEG at quality (1 to 100); false on failure.
bool EncodeJpeg(const uint8_t* bgr, int width, int height, int quality, std::vector<uint8_t>& jpeg);

} // namespace media
