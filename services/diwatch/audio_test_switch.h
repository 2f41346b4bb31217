#pragma once
// Runs the audio codec's register tool for the audio-test switch: at most once
// a second; a value asked for meanwhile runs when the second has passed (only
// the last one, and not when it is the value already set).
#include <functional>

class AudioTestSwitch {
public:
    // run(on) starts the tool; nowMs is a monotonic time in milliseconds.
    explicit AudioTestSwitch(std::function<void(bool on)> run) : run_(std::move(run)) {}

    void request(bool on, unsigned long long nowMs);
    // Runs a pending value once its time has come.
    void service(unsigned long long nowMs);

    static constexpr unsigned long long kMinIntervalMs = 1000;

private:
    std::function<void(bool)> run_;
    bool pending_ = false;
    bool wanted_ = false;
    bool everRun_ = false;
    bool lastRun_ = false;
    unsigned long long lastRunMs_ = 0;
};
