/*
 * Runs one loop on its own thread from construction to destruction. A pass takes a filled record,
 * hands it back unplayed if it is early, or else plays it in chunks and releases it. The mutex
 * guards just the stop flag, which the destructor sets before waking the loop's pacing wait and
 * joining the thread.
 */
#include "audio_pipeline.h"

#include "frame_pacer.h"
#include "g711.h"
#include "playback_framing.h"
#include "stream_manager.h"

#include <chrono>

namespace media {

namespace {

constexpr uint32_t kSamplesPerMs = 8;

} // namespace

AudioPipeline::AudioPipeline(CStreamManager& manager, SoundOutput& output, const std::atomic<bool>& mute)
    : manager_(manager),
      output_(output),
      mute_(mute),
      thread_([this] { Loop(); })
{
}

AudioPipeline::~AudioPipeline()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
}

void AudioPipeline::Loop()
{
    FramePacer pacer;
    int16_t samples[kBufferSamples];
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stop_)
                return;
        }
        AudioFrameRecord* r = manager_.Audio().TakeFilled(kFrameWaitMs);
        if (r == nullptr)
            continue;
        const uint32_t wait = pacer.WaitMs(uint32_t(r->timeMs), ClockMs());
        if (wait > 0) {
            manager_.Audio().PutBackFilled(r);
            std::unique_lock<std::mutex> hold(lock_);
            // A record 250 ms early is measured again after 100 ms, so no single pacing wait is
            // set longer than kPaceStepMs.
            stopped_.wait_for(hold, std::chrono::milliseconds(std::min<uint32_t>(wait, kPaceStepMs)),
                              [&] { return stop_; });
            continue;
        }
        for (const PlaybackChunk& c : SplitForPlayback(size_t(r->size), kBufferSamples)) {
            ExpandMuLaw(r->data.data() + c.offset, c.samples, samples, mute_);
            // With one byte per sample, a chunk at offset 1024 is due 1024 / 8 = 128 ms after the
            // record.
            if (!output_.Play(samples, c.samples,
                              pacer.DueMs(uint32_t(r->timeMs)) + uint32_t(c.offset / kSamplesPerMs)))
                ++dropped_;
        }
        r->size = 0;
        manager_.Audio().Release(r);
    }
}

} // namespace media
