#pragma once
// Turning a frame as the chip delivers it into a ring entry: the capture
// thread reads the chip's 8-byte record and PES packet into the entry's
// payload area at kReadOffset, so the PES packet starts at kDeliveredPesOffset.
// Video frames leave with a 95-byte PES header data area (the 72-byte private
// area at PES offset 32, the elementary stream at 104); the header is widened
// in place using the spare bytes in front of the packet, so every frame ends
// where it was read.

#include "media_records.h"

#include <cstdint>
#include <sys/time.h>

namespace capture {

constexpr unsigned kReadOffset = 74;
constexpr unsigned kDeliveredPesOffset = kReadOffset + kChipFrameRecordSize; // 82

// The fields of the chip's frame record the capture thread uses.
struct ChipRecord {
    uint32_t length;     // PES packet bytes: the little-endian u16 at offset 2, x 32
    uint8_t streamId;    // byte 5
    uint8_t frameKind;   // byte 0
    uint8_t pictureCode; // byte 1 >> 4
};
ChipRecord parseChipRecord(const uint8_t* record);

enum class FrameVerdict {
    Stored,
    UnknownHeader, // not a PES packet of this stream, or a header data length the rewrite does not know
    NoJpegComment, // JPEG without the comment segment that receives the header copy
};
const char* verdictText(FrameVerdict verdict);

// Largest chip length a ring entry of maxFrameSize payload bytes takes.
inline uint32_t maxLengthForRing(uint32_t maxFrameSize) { return maxFrameSize - kDeliveredPesOffset; }
// Largest chip length of a snapshot: record and PES packet within the picture area.
constexpr uint32_t kMaxSnapshotLength = media::kSnapshotPictureRoom - kChipFrameRecordSize;

// PES offset of the payload of the JPEG comment segment that follows the
// picture's first marker segment, when it holds the 104 header bytes and lies
// inside the packet; -1 otherwise.
int jpegCommentOffset(const uint8_t* pes, uint32_t length);

// Checks the delivered frame (payload area of a ring entry, the frame read at
// kReadOffset) and, when it is usable, fills the entry (length, time stamp,
// frame kind, picture code, payload offset) and rewrites a video frame's PES
// header with a cleared private area. When the chip delivered motion data
// (header data length 95), its 72 bytes are first copied to motionOut and
// *motionArrived set. On any other verdict the payload area may be left
// as read and the entry is not touched.
FrameVerdict prepareEntry(tag_FrameEntry* entry, uint8_t* payload, const ChipRecord& record, uint16_t streamType,
                          uint8_t* motionOut, bool* motionArrived);

// Standard/size byte of the private area from the store values
// video/modulation, video/actualmodulation and video/size.
uint8_t standardSizeByte(const char* modulation, const char* actualModulation, const char* size);

// What goes into a video frame's private area.
struct PrivateAreaSource {
    timeval now{};
    uint8_t standardSize = 0;
    const tag_MotionWindowState* windows[3] = {}; // null: left zero
    const tag_IOStatus* ioStatus = nullptr;
};
void fillPrivateArea(uint8_t* pes, const PrivateAreaSource& source);

// Copies the 104 header bytes into the JPEG comment segment (checked by
// prepareEntry). False when the segment is not where it must be.
bool copyHeaderIntoJpeg(uint8_t* pes, uint32_t length);

} // namespace capture
