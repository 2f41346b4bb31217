// JPEG through libjpeg-turbo (Linux).
#include "picture_decoder.h"
#include "picture_format.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace media {

namespace {

// libjpeg reports errors by calling error_exit, which must not return.
struct JumpingErrors {
    // Must stay the first member: JumpOut gets a pointer to this field and casts it back to the
    // whole struct to reach the jump buffer.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void JumpOut(j_common_ptr info) { std::longjmp(reinterpret_cast<JumpingErrors*>(info->err)->jump, 1); }

// Drops libjpeg's warnings and trace messages. A warning about damaged data does not stop
// decoding, so such a picture can still come back as kPicture.
void Quiet(j_common_ptr, int) {}

void InstallErrors(jpeg_common_struct& info, JumpingErrors& errors)
{
    // jpeg_std_error fills in every handler, so the two replacements have to be set after it.
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JumpOut;
    errors.manager.emit_message = Quiet;
}

class LibjpegDecoder : public PictureDecoder {
public:
    DecodeResult Decode(const uint8_t* data, size_t length, uint8_t* out, size_t capacity, int& width,
                        int& height) override
    {
        jpeg_decompress_struct info{};
        JumpingErrors errors;
        InstallErrors(*reinterpret_cast<jpeg_common_struct*>(&info), errors);
        // An error in any libjpeg call below lands here with a nonzero value. It is set up before
        // jpeg_create_decompress because that call can fail too; the zeroed info lets the destroy
        // call cope with a half-made object. The jump runs no destructors, so keep objects that
        // need one out of the code below.
        if (setjmp(errors.jump)) {
            jpeg_destroy_decompress(&info);
            return DecodeResult::kFailed;
        }
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
        jpeg_read_header(&info, TRUE);
        width = int(info.image_width);
        height = int(info.image_height);
        // The size comes from the picture's header, so it is checked against capacity before any
        // row is written. On refusal the caller still gets width and height.
        if (!PictureFits(width, height, kBgrBytesPerPixel, capacity)) {
            jpeg_destroy_decompress(&info);
            return DecodeResult::kRefused;
        }
        // jpeg_read_header picks a default output colour space, so this choice must come after it
        // and before jpeg_start_decompress.
        info.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&info);
        const size_t stride = size_t(width) * kBgrBytesPerPixel;
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = out + size_t(info.output_scanline) * stride;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        return DecodeResult::kPicture;
    }
};

} // namespace

std::unique_ptr<PictureDecoder> CreateJpegDecoder() { return std::make_unique<LibjpegDecoder>(); }

bool EncodeJpeg(const uint8_t* bgr, int width, int height, int quality, std::vector<uint8_t>& jpeg)
{
    jpeg_compress_struct info{};
    JumpingErrors errors;
    InstallErrors(*reinterpret_cast<jpeg_common_struct*>(&info), errors);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&info);
    // Given a null buffer, libjpeg allocates one with malloc and leaves it to the caller to free.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    // The defaults depend on in_color_space, so that is set first; the quality call then replaces
    // the default quantization tables.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const size_t stride = size_t(width) * kBgrBytesPerPixel;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(bgr) + size_t(info.next_scanline) * stride;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // buffer and size are final only once jpeg_finish_compress has flushed the last bytes.
    jpeg.assign(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return true;
}

} // namespace media
