#pragma once
// The capture thread's frame source over the codec chip control library.

#include "frame_source.h"

class CodecFrameSource : public FrameSource {
public:
    int open(const char* device) override;
    void close() override;
    void restartEncoder() override;
    void stopEncoder() override;
    int nextFrame(uint8_t* record, int waitMs) override;
    int readFrame(uint8_t* buffer, size_t room) override;
    void skipFrame() override;
};

// Asks the encoder for a key frame (the copiers' KeyFrameRequest).
void requestEncoderKeyFrame(unsigned channel);
