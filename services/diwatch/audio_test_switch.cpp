#include "audio_test_switch.h"

void AudioTestSwitch::request(bool on, unsigned long long nowMs)
{
    wanted_ = on;
    pending_ = true;
    service(nowMs);
}

void AudioTestSwitch::service(unsigned long long nowMs)
{
    if (!pending_ || (everRun_ && nowMs - lastRunMs_ < kMinIntervalMs))
        return;
    pending_ = false;
    if (everRun_ && lastRun_ == wanted_)
        return;
    run_(wanted_);
    everRun_ = true;
    lastRun_ = wanted_;
    lastRunMs_ = nowMs;
}
