// A frame as the codec chip delivers it: the 8-byte frame record, then the PES
// packet, checked and rewritten into a ring entry as the capture thread does.
#include "frame_header.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kChipFrameRecordSize)
        return 0;
    capture::ChipRecord record = capture::parseChipRecord(data);
    const bool audio = record.streamId == media::kStreamAudio;
    const uint32_t maxFrame = audio ? media::kAudioMaxFrameSize : media::kVideoMaxFrameSize;
    if (record.length > capture::maxLengthForRing(maxFrame))
        return 0; // the capture thread skips these
    // One payload area for every run; the part the frame may reach is cleared.
    static std::vector<uint8_t> payload(media::kVideoMaxFrameSize);
    std::memset(payload.data(), 0, capture::kDeliveredPesOffset + record.length);
    size_t delivered = std::min<size_t>(size, kChipFrameRecordSize + record.length);
    std::memcpy(payload.data() + capture::kReadOffset, data, delivered);
    const uint16_t streamType = audio
        ? media::kStreamTypeAudio
        : (record.streamId == media::kStreamMpeg4 ? media::kStreamTypeMpeg4 : media::kStreamTypeMjpeg);
    tag_FrameEntry entry{};
    uint8_t motion[media::kPrivateAreaSize];
    bool motionArrived = false;
    capture::prepareEntry(&entry, payload.data(), record, streamType, motion, &motionArrived);
    return 0;
}
