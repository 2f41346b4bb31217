#pragma once
// The JPEG file inside a chip JPEG record (the codec chip's 8-byte frame record
// followed by the PES packet of one picture, as a snapshot element holds it).

#include "media_records.h"

#include <cstddef>
#include <cstdint>

namespace upload {

// Room for the record in a snapshot element; a record claiming more is corrupt.
constexpr size_t kChipRecordCapacity = media::kSnapshotPictureRoom;

// With u the little-endian count of 32-byte units at record offset 2 and h the
// PES header data length at record offset 16, the JPEG is the 32u - 9 - h
// bytes from record offset 17 + h. False (nothing set) when the record's
// lengths leave no picture or reach past the record's room.
bool cutChipJpeg(const void* record, const uint8_t** jpeg, size_t* length);

} // namespace upload
