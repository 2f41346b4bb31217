#pragma once
// Motion windows: the three windows of segment 1239 and the thread that
// compares each frame's motion data (from the codec chip) with their cell
// masks and raises a window's event flag when enough of its cells changed.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "byte_order.h"
#include "media_records.h"
#include "thread.h"

class Semaphore;

// One motion window in segment 1239 (three of them, window 1 first).
// Bytes 10 to 21 are the window state copied into every frame header.
struct tag_MotionEvent {
    be_i16 enable;      // 0: window off
    be_i16 firstColumn; // mask bit index
    be_i16 firstRow;    // grid row
    be_i16 lastColumn;
    be_i16 lastRow;
    tag_MotionWindowState state;
    uint8_t mask[18][3]; // 24 bits a row; bit 15 never used
};
static_assert(sizeof(tag_MotionEvent) == 76, "motion window is 76 bytes");
static_assert(offsetof(tag_MotionEvent, state) == 10, "window state starts at byte 10");
static_assert(offsetof(tag_MotionEvent, state) + offsetof(tag_MotionWindowState, threshold) == 20,
              "threshold at byte 20");
static_assert(offsetof(tag_MotionEvent, mask) == 22, "mask at byte 22");

namespace motion {
constexpr int kWindows = 3;
constexpr int kGridRows = 18;
constexpr int kMaskBytesPerRow = 3;
constexpr int kLastMaskBit = kMaskBytesPerRow * 8 - 1;
constexpr int kUnusedBit = 15;
constexpr int kCellPixels = 32;
constexpr size_t kMotionDataBytes = 72; // 18 rows of 4 bytes
constexpr size_t kWindowStateOffset = offsetof(tag_MotionEvent, state);
} // namespace motion

class MotionMaskBlock : public Thread {
public:
    MotionMaskBlock();
    ~MotionMaskBlock() override;

    // Binds window n to segment + 76 n. Returns 1.
    int initMotionBlock(unsigned char* segment);
    // Where window n raises its event ('1').
    void setEventPtr(int n, char* flag);
    // Once per object: mode 1 creates the one-semaphore set (or opens it when it
    // exists) and sets it to 1; mode 2 only opens it. 1, or -1.
    int initSem(int mode, int key);
    // Writes window n under the semaphore. 1, or -1 (no such window, not bound,
    // no semaphore).
    int setMaskBlock(int n, int left, int top, int width, int height, int threshold, int enable, int unused);
    // The buffer holding the current frame's 72 bytes of motion data.
    void setMotionBlock(char* buffer);
    // Wakes the thread for the current frame, unless it is still busy with the last.
    void CheckMotionBlock();
    // Bytes 10 to 21 of window n; NULL when unbound.
    const void* getMotionEventBlock(int n);
    void Stop();

protected:
    int Execute(void* arg) override;
    void Wake() override;

private:
    void evaluate();
    void giveWakeup();

    char* eventFlags_[motion::kWindows] = {};
    char* motionData_ = nullptr;
    unsigned char* masks_[motion::kWindows] = {};
    tag_MotionEvent* windows_[motion::kWindows] = {};

    // The wake-up signal: a binary semaphore, initially taken.
    std::mutex wakeMutex_;
    std::condition_variable wakeChanged_;
    bool wakeGiven_ = false;

    std::atomic<int> idle_{1};
    Semaphore* semaphore_ = nullptr;
};
