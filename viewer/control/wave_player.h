#pragma once
// The control's loudspeaker: the portable audio engine playing through the
// Windows wave output (8000 samples a second, 16-bit mono) in three buffers
// of 1024 samples, each queued at the length it holds.
#include "audio_pipeline.h"

#include <windows.h>

#include <atomic>
#include <memory>

class WavePlayer : public IMediaRenderer, private media::SoundOutput {
public:
    static constexpr int kBuffers = 3;
    static constexpr DWORD kFreeWaitMs = 100;

    // Null when the wave output cannot be opened.
    static std::unique_ptr<WavePlayer> Open(CStreamManager& manager, const std::atomic<bool>& mute);
    ~WavePlayer() override;

private:
    WavePlayer() = default;
    bool Play(const int16_t* samples, size_t count, uint32_t stampMs) override;
    WAVEHDR* FreeHeader();

    HWAVEOUT out_ = nullptr;
    HANDLE done_ = nullptr; // set by the wave output whenever a buffer is done
    WAVEHDR headers_[kBuffers] = {};
    int16_t buffers_[kBuffers][media::AudioPipeline::kBufferSamples] = {};
    std::unique_ptr<media::AudioPipeline> pipeline_;
};
