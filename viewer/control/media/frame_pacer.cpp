/*
 * Keeps one offset between stamps and clock, and compares them as signed 32-bit differences so
 * that a wrapped counter still works.
 */
#include "frame_pacer.h"

#include <chrono>

namespace media {

uint32_t ClockMs()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t FramePacer::WaitMs(uint32_t stampMs, uint32_t nowMs, uint32_t takenMs)
{
    if (!started_ || int32_t(stampMs - (nowMs - offset_)) > kMaxAheadMs) {
        started_ = true;
        offset_ = takenMs - stampMs;
    }
    // Stamp 5000 taken at 9000 sets the offset to 4000; stamp 5040 at clock 9010 then waits 30 ms.
    const int32_t ahead = int32_t(stampMs - (nowMs - offset_));
    return ahead > 0 ? uint32_t(ahead) : 0;
}

} // namespace media
