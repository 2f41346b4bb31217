/*
 * Writes each rate into a ring of five and averages only slots 0 to index_.
 */
#include "frame_rate_meter.h"

#include <cmath>

unsigned FrameRateMeter::Sample(unsigned frames, uint32_t nowMs, int maximum)
{
    // The unsigned difference stays right when the 32-bit tick wraps past zero.
    double elapsed = (nowMs - lastTickMs_) * 0.001;
    samples_[index_] = elapsed > 0 ? static_cast<float>(frames / elapsed) : 0.0f;
    double sum = 0;
    for (int i = 0; i <= index_; ++i)
        sum += samples_[i];
    unsigned mean = static_cast<unsigned>(std::floor(sum / (index_ + 1)));
    if (static_cast<long>(mean) >= maximum)
        mean = maximum < 0 ? 0 : static_cast<unsigned>(maximum);
    lastTickMs_ = nowMs;
    index_ = (index_ + 1) % 5;
    return mean;
}
