#pragma once
// osdstamp's thread: while services run, imprints the local time (after the
// text setting and "-") through the codec chip's on-screen display whenever
// video/imprinttimestamp asks for it, each burst of chip commands under the
// codec lock.
#include "thread.h"

#include <ctime>
#include <string>

class OSDThread : public Thread {
public:
    ~OSDThread() override;

    // Opens the codec device, binds the store values and the codec lock; -1 on failure.
    int Initial(const char* codecDevice);
    // The values to follow (live store values, or a test's own) and the lock set.
    void bind(const char* serviceStop, const char* imprint, const char* text, int codecLockSem);

    // One pass: the OSD follows the imprint setting; false when the codec lock
    // could not be had (the pass is tried again next time).
    bool pass(const std::tm& local);
    bool active() const { return active_; }
    // Waits for the thread to end by itself (services stop).
    int Wait() { return Join(); }

    static constexpr int kMaxImprint = 100;

protected:
    int Execute(void* arg) override;

private:
    bool active_ = false;
    bool deviceOpen_ = false;
    const char* serviceStop_ = nullptr;
    const char* imprint_ = nullptr;
    const char* text_ = nullptr;
    int codecLockSem_ = -1;
};

// "text-HH:MM:SS", or "HH:MM:SS" for an empty text; at most kMaxImprint characters.
std::string imprintText(const std::string& text, const std::tm& local);
