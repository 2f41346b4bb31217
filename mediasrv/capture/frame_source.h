#pragma once
// The codec device as the capture thread uses it. Every frame announced by
// nextFrame is consumed by exactly one readFrame or skipFrame, in that order.

#include <cstddef>
#include <cstdint>

class FrameSource {
public:
    virtual ~FrameSource() = default;

    // 1 open, -1 not.
    virtual int open(const char* device) = 0;
    virtual void close() = 0;
    // Encoder restart at the start of capture (stop, 1 ms, start, 1 ms), and stop at its end.
    virtual void restartEncoder() = 0;
    virtual void stopEncoder() = 0;

    // Waits at most waitMs for the next frame and copies its 8-byte record.
    // 1 record copied, 0 no frame within the limit, -1 failure.
    virtual int nextFrame(uint8_t* record, int waitMs) = 0;
    // Copies the announced frame (record, then data) into buffer, at most
    // room bytes. 0 done, -1 failure.
    virtual int readFrame(uint8_t* buffer, size_t room) = 0;
    virtual void skipFrame() = 0;
};
