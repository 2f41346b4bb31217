#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chip_settings.h"
#include "jpeg_encoder.h"
#include "mpeg4_encoder.h"
#include "picture.h"
#include "test_pattern.h"

// PES stream ids and frame kinds (low byte of the frame message's first
// parameter) of what the chip produces.
constexpr uint8_t kStreamMpeg4 = 0xE0, kStreamMjpeg = 0xD0, kStreamSnapshot = 0xD1, kStreamAudio = 0xC0;
constexpr uint16_t kKindVideo = 0x02, kKindSnapshot = 0x12, kKindAudio = 0x01;
constexpr uint16_t kPictureKey = 1, kPicturePredicted = 2;

// What the media engine needs from the chip.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // The settings for the next pass; hands out and clears forced key frames.
    virtual bool takeSettings(ChipSettings& out) = 0;
    virtual bool hasRoom() = 0;
    // Captures not made: the engine's thread ran too late to make them up.
    virtual void capturesLost(uint64_t count) = 0;
    // p1 without the delivered bit; the chip adds the length and sequence.
    virtual void deliver(int channel, uint16_t kindAndPicture, std::vector<uint8_t> pes) = 0;
    // Periodic work of the chip (decoder requests), at least every 20 ms.
    virtual void tick(std::chrono::steady_clock::time_point now) = 0;
};

// The chip's encoder: one thread that captures the test pattern for each
// running channel at its frame rate, encodes it and hands the PES packets to
// the chip, plus the microphone's audio packets while an encoder runs.
class MediaEngine {
public:
    explicit MediaEngine(FrameSink& sink);
    ~MediaEngine();
    MediaEngine(const MediaEngine&) = delete;
    MediaEngine& operator=(const MediaEngine&) = delete;

    void start();
    void stop();
    // Settings changed: look again now.
    void wake();

    // One frame of a channel at the given capture time, without the thread
    // (the benchmark); false when encoding failed.
    bool produceFrame(int channel, const ChipSettings& settings, std::chrono::steady_clock::time_point at);

private:
    struct Channel {
        Mpeg4Encoder mpeg4;
        JpegEncoder jpeg;
        Picture picture;
        Scene previous;
        bool running = false;
        bool forceKey = false;
        std::chrono::steady_clock::time_point due;
        std::vector<uint8_t> es;
        std::string burntText; // the on-screen text last reported
    };

    void run();
    void reportBurntText(int index, const std::vector<OsdText>& osd);
    void produceAudio(const ChipSettings& settings, std::chrono::steady_clock::time_point end);
    uint64_t pts(std::chrono::steady_clock::time_point t) const;
    std::chrono::system_clock::time_point wallTime(std::chrono::steady_clock::time_point t) const;

    FrameSink& sink_;
    TestPattern pattern_;
    Channel channels_[2];
    bool audioRunning_ = false;
    std::chrono::steady_clock::time_point audioDue_;
    const std::chrono::steady_clock::time_point steadyEpoch_;
    const std::chrono::system_clock::time_point wallEpoch_;

    std::mutex mutex_;
    std::condition_variable wakeup_;
    bool stopping_ = false;
    bool woken_ = false;
    std::thread thread_;
};
