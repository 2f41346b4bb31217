#include "frame_pacer.h"

namespace media {

uint32_t FramePacer::WaitMs(uint32_t stampMs, uint32_t nowMs)
{
    if (started_) {
        const int32_t ahead = int32_t(stampMs - (nowMs - offset_));
        if (ahead <= 0)
            return 0;
        if (ahead <= kMaxAheadMs)
            return uint32_t(ahead);
    }
    started_ = true;
    offset_ = nowMs - stampMs;
    return 0;
}

} // namespace media
