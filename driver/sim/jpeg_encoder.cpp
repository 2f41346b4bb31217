/*
 * Compresses one 4:2:0 picture to JPEG in memory with libjpeg and appends it to the caller's
 * buffer. Each call sets up and destroys its own compressor, so no state passes between pictures.
 * Library errors come back through a long jump and end as a false return.
 */
#include "jpeg_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <csetjmp>

#include <jpeglib.h>

namespace {

struct ErrorExit {
    // Must stay the first member: onError() casts the library's pointer to it back to ErrorExit.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, hence the jump back into encode().
void onError(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->jump, 1); }

} // namespace

bool JpegEncoder::encode(const Picture& picture, int quality, std::vector<uint8_t>& out)
{
    jpeg_compress_struct info{};
    ErrorExit error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(picture.width);
    info.image_height = JDIMENSION(picture.height);
    info.input_components = 3;
    info.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, JCS_YCbCr);
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    // Raw input skips the library's colour conversion and downsampling, so the sampling factors
    // below must describe the planes exactly.
    info.raw_data_in = TRUE;
    info.dct_method = JDCT_IFAST;
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 2;
    info.comp_info[1].h_samp_factor = 1;
    info.comp_info[1].v_samp_factor = 1;
    info.comp_info[2].h_samp_factor = 1;
    info.comp_info[2].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);

    JSAMPROW rowsY[16], rowsU[8], rowsV[8];
    JSAMPARRAY planes[3] = {rowsY, rowsU, rowsV};
    auto* y = const_cast<uint8_t*>(picture.y.data());
    auto* u = const_cast<uint8_t*>(picture.u.data());
    auto* v = const_cast<uint8_t*>(picture.v.data());
    while (info.next_scanline < info.image_height) {
        int top = int(info.next_scanline);
        // Each call takes 16 luma rows and 8 of each chroma plane. With a height of 120 the last
        // group starts at row 112 and points at rows up to 127, so the planes need rows up to the
        // next multiple of 16.
        for (int i = 0; i < 16; ++i)
            rowsY[i] = y + size_t(top + i) * picture.strideY;
        for (int i = 0; i < 8; ++i) {
            rowsU[i] = u + size_t(top / 2 + i) * picture.strideC;
            rowsV[i] = v + size_t(top / 2 + i) * picture.strideC;
        }
        jpeg_write_raw_data(&info, planes, 16);
    }
    jpeg_finish_compress(&info);
    // Appending only after the picture is finished leaves out unchanged when the library reports
    // an error.
    out.insert(out.end(), buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return true;
}
