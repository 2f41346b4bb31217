#pragma once
// Records of the media segments that the capture thread writes and other
// threads and programs read: the video and audio frame rings (2224, 2192), the
// snapshot ring (1238), the I/O status block (1246) and the per-frame private
// area carried inside every video frame's PES header.

#include "byte_order.h"
#include "ipc_layout.h"
#include "shared_lock.h"

#include <cstddef>
#include <cstdint>

namespace media {

// PES stream ids.
constexpr uint8_t kStreamMpeg4 = 0xE0;
constexpr uint8_t kStreamMjpeg = 0xD0;
constexpr uint8_t kStreamSnapshot = 0xD1;
constexpr uint8_t kStreamAudio = 0xC0;

inline bool isJpegStream(unsigned id) { return (id & 0xF0) == 0xD0; }
inline bool isMpeg4Stream(unsigned id) { return (id & 0xF0) == 0xE0; }

// Stream types of the capture object's stream table.
constexpr uint16_t kStreamTypeAudio = 0;
constexpr uint16_t kStreamTypeMpeg4 = 4;
constexpr uint16_t kStreamTypeMjpeg = 5;

// Frame rings: a header, then kRingEntryCount entries of (max frame + 20) bytes.
constexpr unsigned kRingEntryCount = 30;
constexpr uint32_t kVideoMaxFrameSize = 133120;
constexpr uint32_t kAudioMaxFrameSize = 3072;

// Frame-entry values.
constexpr uint8_t kFrameKindMask = 0x0F;
constexpr uint8_t kFrameKindVideo = 2;
constexpr uint8_t kPictureCodeKey = 1;

// PES header of a stored video frame: 95 bytes of header data, so the
// elementary stream begins at PES offset 104; the private area is PES 32..103.
constexpr unsigned kPesFixedSize = 9;
constexpr unsigned kPesHeaderDataLength = 95;
constexpr unsigned kChipHeaderDataLength = 23;                            // as delivered without motion data
constexpr unsigned kPesHeaderSize = kPesFixedSize + kPesHeaderDataLength; // 104
constexpr unsigned kPrivateAreaOffset = 32;
constexpr unsigned kPrivateAreaSize = 72;
constexpr unsigned kFormatMarkerOffset = 20; // bits 0-6 hold kFormatMarker
constexpr uint8_t kFormatMarker = 0x53;

// Snapshot ring.
constexpr unsigned kSnapshotCount = 30;
constexpr unsigned kSnapshotPictureRoom = 80000;

} // namespace media

// The chip's 8-byte frame record (little-endian words) precedes the PES packet
// wherever frames are stored; see codec/ for its fields.
constexpr unsigned kChipFrameRecordSize = 8;

struct tag_FrameRingHeader {
    be32 maxFrameSize; // payload bytes per entry
    be32 sequence;     // sequence number of the newest complete frame
    be32 entryCount;
    be16 writeIndex; // the entry being written now
    be16 resetFlag;  // 1: the next frame gets sequence number 0
};
static_assert(sizeof(tag_FrameRingHeader) == 16);
static_assert(offsetof(tag_FrameRingHeader, sequence) == 4);
static_assert(offsetof(tag_FrameRingHeader, writeIndex) == 12);
static_assert(offsetof(tag_FrameRingHeader, resetFlag) == 14);

// One ring entry's header; the payload area (max frame size bytes) follows it.
// The frame is payload bytes [payloadOffset, payloadOffset + length): one PES packet.
struct tag_FrameEntry {
    be32 tick;   // GetTicksSinceBoot when the frame was read
    be32 length; // bytes of the PES packet
    be32 sequence;
    be32 timestamp;      // low 32 bits of the PES PTS (90 kHz)
    uint8_t frameKind;   // chip record byte 0; low four bits 2 = video
    uint8_t pictureCode; // chip record byte 1 >> 4; 1 = key frame
    be16 payloadOffset;  // where the PES packet starts in the payload area
};
static_assert(sizeof(tag_FrameEntry) == 20);
static_assert(offsetof(tag_FrameEntry, timestamp) == 12);
static_assert(offsetof(tag_FrameEntry, frameKind) == 16);
static_assert(offsetof(tag_FrameEntry, payloadOffset) == 18);

namespace media {
constexpr size_t ringEntryStride(uint32_t maxFrameSize) { return sizeof(tag_FrameEntry) + maxFrameSize; }
constexpr size_t ringSegmentSize(uint32_t maxFrameSize)
{
    return sizeof(tag_FrameRingHeader) + kRingEntryCount * ringEntryStride(maxFrameSize);
}
static_assert(ringSegmentSize(kVideoMaxFrameSize) == size_t(ipc::kVideoRingSize));
static_assert(ringSegmentSize(kAudioMaxFrameSize) == size_t(ipc::kAudioRingSize));
} // namespace media

// Bytes 10 to 21 of a motion window (segment 1239), as copied into each frame.
struct tag_MotionWindowState {
    uint8_t written;      // 1 once the window has been configured
    uint8_t windowNumber; // bits 0-5
    be16 left;
    be16 top;
    be16 width;
    be16 height;
    uint8_t threshold; // percent of the window's cells
    uint8_t level;     // last measured percentage
};
static_assert(sizeof(tag_MotionWindowState) == 12);

// Segment 1246, written by the event engine: up to eight items, kind 0 ends the list.
struct tag_IOStatus {
    struct Item {
        uint8_t kind;
        uint8_t value[2];
    } items[8];
};
static_assert(sizeof(tag_IOStatus) == size_t(ipc::kIOStatusSize));

// PES offsets 32..103 of every stored video frame.
struct tag_FramePrivateData {
    be32 seconds; // capture time, gettimeofday
    be32 microseconds;
    uint8_t standardSize; // high nibble video standard (1 NTSC, 2 PAL), low nibble size
    tag_MotionWindowState windows[3];
    tag_IOStatus ioStatus;
    uint8_t zero[3];
};
static_assert(sizeof(tag_FramePrivateData) == media::kPrivateAreaSize);
static_assert(offsetof(tag_FramePrivateData, standardSize) == 8);
static_assert(offsetof(tag_FramePrivateData, windows) == 9);
static_assert(offsetof(tag_FramePrivateData, ioStatus) == 45);
static_assert(offsetof(tag_FramePrivateData, zero) == 69);

// Snapshot ring entry and alarm snapshot picture. The picture area holds the
// chip's 8-byte frame record followed by the PES packet of one JPEG picture.
struct tag_SnapShot_Element {
    be32 seconds; // wall-clock time when the frame pass started
    be32 microseconds;
    be32 tick;       // when the picture was stored
    be32 valid;      // 1 once the entry holds a picture
    SharedLock lock; // unused (zero) in the snapshot ring; used by the alarm snapshot slots
    uint8_t picture[media::kSnapshotPictureRoom];
};
static_assert(sizeof(tag_SnapShot_Element) == 80040);
static_assert(offsetof(tag_SnapShot_Element, lock) == 16);
static_assert(offsetof(tag_SnapShot_Element, picture) == 40);

// Segment 1238.
struct tag_SnapShot_Ring {
    be_i16 newest; // element holding the newest complete picture; -1 none yet
    uint8_t reserved[2];
    tag_SnapShot_Element elements[media::kSnapshotCount];
};
static_assert(sizeof(tag_SnapShot_Ring) == size_t(ipc::kSnapshotRingSize));
static_assert(offsetof(tag_SnapShot_Ring, elements) == 4);

namespace media {
// The JPEG picture inside a stored snapshot (picture area of a
// tag_SnapShot_Element): the chip record's length gives the PES packet size,
// PES byte 8 the header data length. False when the record does not fit room.
inline bool snapshotJpeg(const uint8_t* picture, size_t room, const uint8_t** jpeg, size_t* length)
{
    if (room < kChipFrameRecordSize + kPesFixedSize)
        return false;
    size_t pesSize = size_t(picture[2] | picture[3] << 8) * 32;
    size_t header = kPesFixedSize + picture[kChipFrameRecordSize + 8];
    if (pesSize < header || kChipFrameRecordSize + pesSize > room)
        return false;
    *jpeg = picture + kChipFrameRecordSize + header;
    *length = pesSize - header;
    return true;
}
} // namespace media
