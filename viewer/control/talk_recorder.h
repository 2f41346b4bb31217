#pragma once
// The microphone for talk: the Windows wave input (8000 samples a second,
// 16-bit mono) in six buffers of 512 samples, each filled buffer handed to a
// TalkSender and given back to the input.
#include "talk_sender.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

class TalkRecorder {
public:
    static constexpr int kBuffers = 6;
    static constexpr size_t kBufferSamples = 512;

    // Opens the input and starts talking to the device; null when either fails.
    static std::unique_ptr<TalkRecorder> Start(std::unique_ptr<media::TalkSender> sender);
    ~TalkRecorder();
    // Ends capture and talk, waiting for both threads; false when the input did not reset.
    bool Stop();

private:
    TalkRecorder() = default;
    void CaptureLoop();

    std::unique_ptr<media::TalkSender> sender_;
    HWAVEIN in_ = nullptr;
    HANDLE filled_ = nullptr;
    WAVEHDR headers_[kBuffers] = {};
    int16_t buffers_[kBuffers][kBufferSamples] = {};
    std::atomic<bool> stop_{false};
    std::thread capture_;
};
