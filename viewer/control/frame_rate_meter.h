#pragma once
// The control's once-a-second frame rate: the mean of up to five samples of
// pictures drawn over the time since the last sample, capped by the
// device's maximum. The samples and the last tick carry over between
// connections.
#include <cstdint>

class FrameRateMeter {
public:
    // frames drawn since the last sample, at nowMs (a millisecond tick);
    // the rate to report.
    unsigned Sample(unsigned frames, uint32_t nowMs, int maximum);

private:
    uint32_t lastTickMs_ = 0;
    float samples_[5] = {};
    int index_ = 0;
};
