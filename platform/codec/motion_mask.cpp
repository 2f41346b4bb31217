/*
 * Turns pixel rectangles into bit masks over a grid of 32-pixel cells and measures how many masked
 * cells changed in a frame. setMaskBlock writes the window records in the shared segment; the
 * thread in Execute sleeps until CheckMotionBlock wakes it, then evaluate combines each mask with
 * the motion data, stores a percentage and raises the event flag. Both sides hold the same
 * semaphore while they touch the records. initMotionBlock and initSem must have succeeded before a
 * window can be set.
 */
#include "motion_mask.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "semaphore.h"

namespace {

// Grid column of a mask bit: cells from 15 on sit one bit further right.
int maskBit(int cell) { return cell > motion::kUnusedBit - 1 ? cell + 1 : cell; }

// Bit 0 is the highest bit of the first byte: bit 17 is 0x40 in byte 2.
void setBit(uint8_t* row, int bit) { row[bit / 8] |= uint8_t(0x80 >> (bit % 8)); }

int popcount(unsigned v) { return __builtin_popcount(v); }

} // namespace

MotionMaskBlock::MotionMaskBlock() = default;

MotionMaskBlock::~MotionMaskBlock()
{
    std::printf("MotionMaskBlock::~MotionMaskBlock\n");
    delete semaphore_;
    std::printf("MotionMaskBlock::~MotionMaskBlock----\n");
}

int MotionMaskBlock::initMotionBlock(unsigned char* segment)
{
    // Only pointers into the segment are kept, so it must stay mapped as long as this object uses
    // its windows.
    for (int n = 0; n < motion::kWindows; ++n) {
        windows_[n] = reinterpret_cast<tag_MotionEvent*>(segment + sizeof(tag_MotionEvent) * size_t(n));
        masks_[n] = segment + sizeof(tag_MotionEvent) * size_t(n) + offsetof(tag_MotionEvent, mask);
    }
    return 1;
}

void MotionMaskBlock::setEventPtr(int n, char* flag)
{
    if (n >= 0 && n < motion::kWindows)
        eventFlags_[n] = flag;
}

int MotionMaskBlock::initSem(int mode, int key)
{
    if (semaphore_)
        return 1;
    if (mode == Semaphore::kCreator) {
        semaphore_ = Semaphore::createNew(key, 1);
        // The count of 1 lets the first P through; an opener leaves the count alone, since another
        // holder may be inside.
        if (semaphore_)
            semaphore_->SetVal(0, 1);
    } else {
        semaphore_ = Semaphore::createNew(Semaphore::kOpener, key, 1);
    }
    return semaphore_ ? 1 : -1;
}

int MotionMaskBlock::setMaskBlock(int n, int left, int top, int width, int height, int threshold, int enable, int)
{
    // Refusals come before P, so no return path leaves the semaphore taken.
    if (n < 0 || n >= motion::kWindows || !windows_[n] || !semaphore_)
        return -1;
    tag_MotionEvent& w = *windows_[n];
    semaphore_->P(0);
    w.enable = int16_t(enable);
    w.state.written = 1;
    w.state.windowNumber = uint8_t(n & 0x3F);
    w.state.left = uint16_t(left);
    w.state.top = uint16_t(top);
    w.state.width = uint16_t(width);
    w.state.height = uint16_t(height);
    w.state.threshold = uint8_t(threshold);
    std::memset(w.mask, 0, sizeof w.mask);

    // Windows may reach past the picture (left + width up to 1440): the
    // bounds stay inside the 24-bit rows and the 18 grid rows.
    int right = std::max(left + std::max(width, 0), 0), bottom = std::max(top + std::max(height, 0), 0);
    // The right and bottom edges were worked out from the unclamped origin, so a part off the
    // picture is cut away and does not shift the window: left -64 with width 128 ends at 64, not
    // 128.
    left = std::max(left, 0);
    top = std::max(top, 0);
    // Left 480 is cell 15 and becomes bit 16; left 1440 is cell 45 and is held at bit 23.
    int firstColumn = std::min(maskBit(left / motion::kCellPixels), motion::kLastMaskBit);
    int lastColumn = std::min(maskBit(right / motion::kCellPixels), motion::kLastMaskBit);
    int firstRow = std::min(top / motion::kCellPixels, motion::kGridRows - 1);
    // The end cell is included: top 0 with height 128 gives rows 0 to 4.
    int lastRow = std::min(bottom / motion::kCellPixels, motion::kGridRows - 1);
    w.firstColumn = int16_t(firstColumn);
    w.lastColumn = int16_t(lastColumn);
    w.firstRow = int16_t(firstRow);
    w.lastRow = int16_t(lastRow);

    // A window spanning a single cell column or row keeps an empty mask.
    if (firstColumn != lastColumn && firstRow != lastRow && lastColumn >= firstColumn) {
        for (int bit = firstColumn; bit <= lastColumn; ++bit)
            if (bit != motion::kUnusedBit)
                setBit(w.mask[firstRow], bit);
        // The mask is a rectangle, so the first row serves as the pattern for the others.
        for (int row = firstRow + 1; row <= lastRow; ++row)
            std::memcpy(w.mask[row], w.mask[firstRow], motion::kMaskBytesPerRow);
    }
    semaphore_->V(0);
    return 1;
}

void MotionMaskBlock::setMotionBlock(char* buffer) { motionData_ = buffer; }

void MotionMaskBlock::giveWakeup()
{
    std::lock_guard<std::mutex> lock(wakeMutex_);
    wakeGiven_ = true;
    wakeChanged_.notify_one();
}

void MotionMaskBlock::CheckMotionBlock()
{
    // The exchange lets one caller claim the idle thread; further calls do nothing until Execute
    // sets idle_ again, so frames arriving during an evaluation are skipped, not queued.
    if (idle_.exchange(0) == 1)
        giveWakeup();
}

const void* MotionMaskBlock::getMotionEventBlock(int n)
{
    if (n < 0 || n >= motion::kWindows || !windows_[n])
        return nullptr;
    return reinterpret_cast<const uint8_t*>(windows_[n]) + motion::kWindowStateOffset;
}

void MotionMaskBlock::Stop()
{
    std::printf("MotionMaskBlock::Stop\n");
    Thread::Stop();
    std::printf("MotionMaskBlock::Stop-----\n");
}

void MotionMaskBlock::Wake() { giveWakeup(); }

// Shares of changed cells per window. The window records live in shared
// memory: their bounds are clamped again before they index anything.
void MotionMaskBlock::evaluate()
{
    const uint8_t* data = reinterpret_cast<const uint8_t*>(motionData_);
    for (int n = 0; n < motion::kWindows; ++n) {
        tag_MotionEvent* w = windows_[n];
        if (!w)
            continue;
        // Clearing the level keeps a switched-off window from showing its last percentage in the
        // window state.
        if (w->enable == 0 || !data) {
            w->state.level = 0;
            continue;
        }
        // The rows index the mask and the motion data, while the columns only enter the cell count
        // below, so just the rows need clamping.
        int firstRow = std::clamp<int>(w->firstRow, 0, motion::kGridRows - 1);
        int lastRow = std::clamp<int>(w->lastRow, 0, motion::kGridRows - 1);
        int count = 0;
        for (int row = firstRow; row <= lastRow; ++row)
            for (int b = 0; b < motion::kMaskBytesPerRow; ++b)
                count += popcount(w->mask[row][b] & data[row * 4 + b]);
        int cells = (w->lastColumn - w->firstColumn + 1) * (w->lastRow - w->firstRow + 1);
        // Columns 0 to 4 and rows 0 to 3 make 20 cells; 5 changed cells give level 25. Reversed
        // bounds that yield no cells give 0 and avoid a division by zero.
        int level = cells > 0 ? 100 * count / cells : 0;
        w->state.level = uint8_t(std::clamp(level, 0, 255));
        // The flag is only ever set here, so whoever reads it has to reset it. A threshold of 0
        // raises it for every evaluated frame.
        if (level >= w->state.threshold && eventFlags_[n])
            *eventFlags_[n] = '1';
    }
}

int MotionMaskBlock::Execute(void*)
{
    for (;;) {
        if (StopRequested())
            return 0;
        idle_ = 1;
        {
            std::unique_lock<std::mutex> lock(wakeMutex_);
            // The flag remembers a wake-up given before the wait begins, and several given before
            // it is consumed count as one.
            wakeChanged_.wait(lock, [this] { return wakeGiven_; });
            wakeGiven_ = false;
        }
        // Wake uses the same signal as a new frame, so a stop request is checked again before the
        // shared records are touched.
        if (StopRequested())
            return 0;
        if (!semaphore_)
            continue;
        semaphore_->P(0);
        evaluate();
        semaphore_->V(0);
    }
}
