#pragma once
// The audio player's engine, independent of the sound card: a thread takes
// the stream manager's mu-law frames at the pace of their time stamps,
// expands them to 16-bit samples split over the sound buffers' size, and
// hands each buffer to a SoundOutput.
#include "stream_host.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class CStreamManager;

namespace media {

class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Queues count samples (at most kBufferSamples), due at dueMs on the
    // pacing clock (ClockMs); false when no buffer came free in time (the
    // samples are dropped).
    virtual bool Play(const int16_t* samples, size_t count, uint32_t dueMs) = 0;
};

class AudioPipeline : public IMediaRenderer {
public:
    static constexpr size_t kBufferSamples = 1024; // 128 ms at 8000 samples a second
    static constexpr int kFrameWaitMs = 500;
    static constexpr int kPaceStepMs = 100;

    AudioPipeline(CStreamManager& manager, SoundOutput& output, const std::atomic<bool>& mute);
    ~AudioPipeline() override;
    AudioPipeline(const AudioPipeline&) = delete;
    AudioPipeline& operator=(const AudioPipeline&) = delete;

    unsigned BuffersDropped() const { return dropped_; }

private:
    void Loop();

    CStreamManager& manager_;
    SoundOutput& output_;
    const std::atomic<bool>& mute_;
    std::atomic<unsigned> dropped_{0};
    std::mutex lock_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace media
