/*
 * Validates a PES packet delivered by the chip before its ring entry is filled, then widens video
 * headers by moving them towards the front, which leaves the elementary stream in place.
 * parseChipRecord supplies the length and stream id against which prepareEntry checks the packet.
 * prepareEntry zeroes the private area of a video frame, fillPrivateArea writes it, and
 * copyHeaderIntoJpeg duplicates the 104 header bytes in the picture's comment segment. That copy
 * has to come last, since it takes the header as it stands at that moment. The functions keep no
 * state between calls.
 */
#include "frame_header.h"

#include "byte_order.h"

#include <cstring>

namespace capture {
namespace {

// Inserted before the elementary stream of every MPEG-4 key frame.
constexpr uint8_t kKeyFramePrefix[10] = {0x00, 0x00, 0x01, 0xB0, 0x03, 0x00, 0x00, 0x01, 0xB5, 0x09};

// Spare bytes in front of the delivered packet by which the header moves.
constexpr unsigned kShortHeaderMove = 72; // header data 23 -> 95
// Together with the 72 bytes for a short header this makes 82, exactly kDeliveredPesOffset, so the
// largest move ends at payload offset 0 and a longer prefix would not fit.
constexpr unsigned kKeyPrefixMove = sizeof kKeyFramePrefix;

// The 33-bit PTS is spread over five bytes in groups of 3, 8, 7, 8 and 7 bits, and its top bit is
// lost in the return value. For 21 00 05 BF 21 the last three bytes give 65536 + 24448 + 16 =
// 90000.
uint32_t ptsLow32(const uint8_t* pes)
{
    const uint8_t* p = pes + media::kPesFixedSize;
    uint64_t pts = uint64_t((p[0] >> 1) & 0x07) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 |
        uint64_t(p[3]) << 7 | uint64_t(p[4] >> 1);
    return uint32_t(pts);
}

bool isPesOf(const uint8_t* pes, uint8_t streamId)
{
    return pes[0] == 0x00 && pes[1] == 0x00 && pes[2] == 0x01 && pes[3] == streamId;
}

} // namespace

ChipRecord parseChipRecord(const uint8_t* record)
{
    ChipRecord r;
    r.length = uint32_t(record[2] | record[3] << 8) * 32;
    r.streamId = record[5];
    r.frameKind = record[0];
    r.pictureCode = uint8_t(record[1] >> 4);
    return r;
}

const char* verdictText(FrameVerdict verdict)
{
    switch (verdict) {
    case FrameVerdict::Stored:
        return "stored";
    case FrameVerdict::UnknownHeader:
        return "unknown PES header";
    case FrameVerdict::NoJpegComment:
        return "JPEG without comment segment";
    }
    return "?";
}

int jpegCommentOffset(const uint8_t* pes, uint32_t length)
{
    uint32_t headerSize = media::kPesFixedSize + pes[8];
    if (length < headerSize + 8)
        return -1;
    const uint8_t* picture = pes + headerSize;
    uint32_t pictureLength = length - headerSize;
    if (picture[0] != 0xFF || picture[1] != 0xD8 || picture[2] != 0xFF)
        return -1;
    uint32_t firstSegment = loadBe16(picture + 4);
    if (firstSegment < 2)
        return -1;
    // A segment's length counts its own two bytes but not the marker before them, so offset 4 plus
    // the length is the next marker: 16 leads to 20, with the comment payload at 24.
    uint32_t marker = 4 + firstSegment; // the second marker segment
    if (uint64_t(marker) + 4 + media::kPesHeaderSize > pictureLength)
        return -1;
    if (picture[marker] != 0xFF || picture[marker + 1] != 0xFE)
        return -1;
    // This length counts itself too, so at least 106 is needed for the 104 header bytes.
    if (loadBe16(picture + marker + 2) < 2 + media::kPesHeaderSize)
        return -1;
    return int(headerSize + marker + 4);
}

FrameVerdict prepareEntry(tag_FrameEntry* entry, uint8_t* payload, const ChipRecord& record, uint16_t streamType,
                          uint8_t* motionOut, bool* motionArrived)
{
    uint8_t* pes = payload + kDeliveredPesOffset;
    uint32_t length = record.length;
    *motionArrived = false;

    if (length < media::kPesFixedSize || !isPesOf(pes, record.streamId))
        return FrameVerdict::UnknownHeader;
    const unsigned headerData = pes[8];
    if (media::kPesFixedSize + headerData > length)
        return FrameVerdict::UnknownHeader;
    const bool video = (record.frameKind & media::kFrameKindMask) == media::kFrameKindVideo;
    if (video && headerData != media::kPesHeaderDataLength && headerData != media::kChipHeaderDataLength)
        return FrameVerdict::UnknownHeader;
    if (media::isJpegStream(record.streamId) && jpegCommentOffset(pes, length) < 0)
        return FrameVerdict::NoJpegComment;

    // Saved first, because moving the header and clearing the area both overwrite these bytes.
    if (headerData == media::kPesHeaderDataLength) {
        std::memcpy(motionOut, pes + media::kPrivateAreaOffset, media::kPrivateAreaSize);
        *motionArrived = true;
    }

    entry->length = length;
    entry->timestamp = headerData >= 5 ? ptsLow32(pes) : 0;
    entry->frameKind = record.frameKind;
    entry->pictureCode = record.pictureCode;
    unsigned pesOffset = kDeliveredPesOffset;

    if (video) {
        pes[media::kFormatMarkerOffset] = uint8_t((pes[media::kFormatMarkerOffset] & 0x80) | media::kFormatMarker);
        const bool key = streamType == media::kStreamTypeMpeg4 && record.pictureCode == media::kPictureCodeKey;
        const bool shortHeader = headerData == media::kChipHeaderDataLength;
        unsigned move = (shortHeader ? kShortHeaderMove : 0) + (key ? kKeyPrefixMove : 0);
        if (move != 0) {
            // The fixed part and optional fields move to the front; the bytes
            // moved with them up to PES offset 104 become the private area.
            pesOffset = kDeliveredPesOffset - move;
            // The two ranges overlap, as a move is at most 82 bytes and the copy is 104.
            std::memmove(payload + pesOffset, pes, media::kPesHeaderSize);
            pes = payload + pesOffset;
            pes[8] = uint8_t(media::kPesHeaderDataLength);
            if (key)
                std::memcpy(pes + media::kPesHeaderSize, kKeyFramePrefix, sizeof kKeyFramePrefix);
            length += move;
            uint32_t packetLength = length - 6;
            // The field counts the bytes after the first six. A delivered length of 65472 that
            // grows by 82 gives 65548, too large for 16 bits, and is stored as 0.
            storeBe16(pes + 4, packetLength >= 65536 ? 0 : uint16_t(packetLength));
        }
        std::memset(pes + media::kPrivateAreaOffset, 0, media::kPrivateAreaSize);
    }
    entry->length = length;
    entry->payloadOffset = uint16_t(pesOffset);
    return FrameVerdict::Stored;
}

uint8_t standardSizeByte(const char* modulation, const char* actualModulation, const char* size)
{
    auto digit = [](const char* v) { return v && v[0] ? unsigned(v[0] - '0') & 0x0F : 0u; };
    // Modulation "0" defers to the actual value: "0", "2" and size "3" give 0x23. A null
    // modulation yields digit 0.
    const char* standard = (modulation && std::strcmp(modulation, "0") == 0) ? actualModulation : modulation;
    return uint8_t(digit(standard) << 4 | digit(size));
}

void fillPrivateArea(uint8_t* pes, const PrivateAreaSource& source)
{
    auto* area = reinterpret_cast<tag_FramePrivateData*>(pes + media::kPrivateAreaOffset);
    std::memset(static_cast<void*>(area), 0, sizeof *area);
    area->seconds = uint32_t(source.now.tv_sec);
    area->microseconds = uint32_t(source.now.tv_usec);
    area->standardSize = source.standardSize;
    for (int n = 0; n < 3; ++n) {
        if (source.windows[n])
            area->windows[n] = *source.windows[n];
    }
    if (source.ioStatus)
        area->ioStatus = *source.ioStatus;
}

bool copyHeaderIntoJpeg(uint8_t* pes, uint32_t length)
{
    int at = jpegCommentOffset(pes, length);
    if (at < 0)
        return false;
    std::memcpy(pes + at, pes, media::kPesHeaderSize);
    return true;
}

} // namespace capture
