#pragma once
// The picture size carried by an elementary stream: the MPEG-4 video object
// layer header of a key frame, or a JPEG picture's frame header.

#include <cstddef>
#include <cstdint>

struct PictureSize {
    unsigned width = 0;
    unsigned height = 0;
};

// False when the data holds no (rectangular) video object layer header.
bool mpeg4PictureSize(const uint8_t* es, size_t size, PictureSize* out);
// False when no frame header comes before the scan.
bool jpegPictureSize(const uint8_t* picture, size_t size, PictureSize* out);
