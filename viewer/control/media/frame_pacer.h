#pragma once
// Shows frames at the pace of their time stamps: the first frame anchors the
// stamps to the clock, every later one is due at its stamp plus that offset.
// The anchor is the moment the first frame was taken from the stream, so that
// the time spent decoding it does not delay every later frame (and the video
// against the sound). Both clocks are millisecond counters that may wrap.
#include <cstdint>

namespace media {

// The pacing clock: milliseconds of the system's steady clock.
uint32_t ClockMs();

class FramePacer {
public:
    // A frame due further ahead than this is taken as a jump in the stamps
    // (a new stream, a wrapped counter): the clock is anchored on it again
    // rather than holding the display for that long.
    static constexpr int32_t kMaxAheadMs = 3000;

    // Milliseconds until the frame stamped stampMs is due at clock nowMs;
    // 0 when it is due (or late) and is to be shown now.
    // takenMs: when the frame was taken from the stream (anchors the first).
    uint32_t WaitMs(uint32_t stampMs, uint32_t nowMs, uint32_t takenMs);
    uint32_t WaitMs(uint32_t stampMs, uint32_t nowMs) { return WaitMs(stampMs, nowMs, nowMs); }
    // When the frame stamped stampMs is (or was) due on the clock.
    uint32_t DueMs(uint32_t stampMs) const { return stampMs + offset_; }
    bool Started() const { return started_; }
    void Reset() { started_ = false; }

private:
    bool started_ = false;
    uint32_t offset_ = 0;
};

} // namespace media
