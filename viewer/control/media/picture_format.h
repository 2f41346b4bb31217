#pragma once
// The pictures the video window takes: packed BGR, top-down, 3 bytes a pixel,
// in preallocated buffers big enough for 720 x 576 at 4 bytes a pixel.
#include <cstddef>

namespace media {

constexpr size_t kPictureBufferBytes = 720 * 576 * 4;
constexpr int kBgrBytesPerPixel = 3;

// True when a picture of this size fits in a buffer of capacity bytes.
inline bool PictureFits(int width, int height, int bytesPerPixel, size_t capacity)
{
    return width > 0 && height > 0 && size_t(width) * size_t(height) * size_t(bytesPerPixel) <= capacity;
}

} // namespace media
