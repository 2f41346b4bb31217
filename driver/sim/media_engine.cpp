/*
 * Runs the capture loop of the simulated chip on one thread. Each pass takes the current settings
 * from the sink, produces the video frames and audio packet that are due, lets the sink do its
 * periodic work, then sleeps until the next due time, a tick or a wake-up. Frames are rendered
 * from the test pattern, encoded, wrapped as PES packets and delivered to the sink. Video and
 * audio take their time stamps and their scene time from the same pair of epochs, which keeps them
 * in step. The mutex guards the stop and wake flags and is not held during calls to the sink.
 */
#include "media_engine.h"

#include <algorithm>
#include <cstdio>

#include "pes_packet.h"
#include "tone.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTick = std::chrono::milliseconds(20);
// The chip encodes on its own clock. The simulation, sharing a busy PC, may run
// late: it then produces the missed frames back to back, each stamped with its
// own time, and only skips ahead when it is this far behind.
constexpr auto kMaxLateness = std::chrono::seconds(1);
constexpr int kAudioRate = 8000;

// With NTSC input a divider of 1 gives about 33.4 ms and a divider of 30 gives 1.001 s.
Clock::duration framePeriod(const ChipSettings& s, int channel)
{
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / picturesPerSecond(s, channel)));
}

} // namespace

MediaEngine::MediaEngine(FrameSink& sink)
    : sink_(sink),
      steadyEpoch_(Clock::now()),
      wallEpoch_(std::chrono::system_clock::now())
{
}

MediaEngine::~MediaEngine() { stop(); }

void MediaEngine::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable())
        return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void MediaEngine::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        wakeup_.notify_all();
    }
    // Joined after the lock is released, because run() needs the mutex to see stopping_ and leave.
    if (thread_.joinable())
        thread_.join();
}

void MediaEngine::wake()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag keeps a wake-up that comes while run() is busy encoding: its next wait then returns
    // at once.
    woken_ = true;
    wakeup_.notify_all();
}

uint64_t MediaEngine::pts(Clock::time_point t) const
{
    // Counts in 90 kHz units and wraps at 33 bits, as MPEG time stamps do: 1,000,000 us gives
    // 90,000.
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - steadyEpoch_).count();
    return uint64_t(us) * 9 / 100 & ((uint64_t(1) << 33) - 1);
}

std::chrono::system_clock::time_point MediaEngine::wallTime(Clock::time_point t) const
{
    // Adds steady time to the wall time read at construction, so later changes to the system clock
    // don't make the scene jump.
    return wallEpoch_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(t - steadyEpoch_);
}

// Reports on the standard error each new on-screen text that goes into the
// pictures, so a person or a test can see what the chip imprints.
void MediaEngine::reportBurntText(int index, const std::vector<OsdText>& osd)
{
    std::string text;
    for (const OsdText& line : osd)
        text += (text.empty() ? "" : " | ") + line.text;
    if (text == channels_[index].burntText)
        return;
    channels_[index].burntText = text;
    std::fprintf(stderr, "sim chip: channel %d on-screen text \"%s\"\n", index, text.c_str());
}

// Renders, encodes and delivers one frame for the capture time at, which may lie in the past when
// the thread is late. Scene and time stamp both follow at, not the current time.
bool MediaEngine::produceFrame(int index, const ChipSettings& settings, Clock::time_point at)
{
    Channel& ch = channels_[index];
    const ChannelSettings& cs = settings.channel[index];
    // Channel 1 makes JPEG snapshots whatever its standard says.
    bool mpeg4 = index == 0 && cs.standard == 4;
    if (ch.picture.width != cs.width || ch.picture.height != cs.height)
        ch.picture.resize(cs.width, cs.height);

    Scene scene = sceneAt(wallTime(at));
    std::vector<OsdText> osd;
    if (settings.osdShown[index])
        for (const auto& line : settings.osdLines)
            osd.push_back(line.second);
    pattern_.render(ch.picture, scene, osd);
    reportBurntText(index, osd);

    ch.es.clear();
    bool key = true;
    if (mpeg4) {
        Mpeg4Encoder::Settings es;
        es.width = cs.width;
        es.height = cs.height;
        InputRate in = inputRate(settings);
        es.timeBase = in.base;
        // Dropping input frames lengthens the time step: NTSC with a divider of 2 gives 2002/30000
        // s a picture.
        es.timeIncrement = in.increment * std::max(1, cs.rateDivider);
        es.keyInterval = std::max(1, cs.keyInterval);
        es.quantiser = std::clamp(cs.qscale, 1, 31);
        // The default 20 units make 600,000 bit/s; 0 tells the encoder to use the fixed quantiser.
        es.bitRate = cs.rateMode == 2 ? cs.cbrUnits * kCbrUnitBitsPerSecond : 0;
        if (!ch.mpeg4.configure(es) || !ch.mpeg4.encode(ch.picture, ch.forceKey || cs.forceKey, ch.es, key))
            return false;
        // Cleared only after a successful MPEG-4 frame, so a failed one leaves the latched request
        // for the next.
        ch.forceKey = false;
    } else if (!ch.jpeg.encode(ch.picture, cs.qscale, ch.es)) {
        return false;
    }

    uint8_t motion[kMotionDataBytes];
    bool withMotion = index == 0 && settings.motionDetection;
    if (withMotion)
        motionBetween(ch.previous, scene, settings.inputLines, motion);
    // Updated with motion detection off too, so that switching it on compares against the latest
    // frame.
    ch.previous = scene;
    uint8_t stream = index == 1 ? kStreamSnapshot : mpeg4 ? kStreamMpeg4 : kStreamMjpeg;
    uint16_t kind = index == 1 ? kKindSnapshot : kKindVideo;
    uint16_t picture = key ? kPictureKey : kPicturePredicted;
    // The picture type goes in the top four bits: an MPEG-4 key frame gives 0x1002, a predicted
    // one 0x2002.
    sink_.deliver(index, uint16_t(picture << 12 | kind),
                  buildPesPacket(stream, pts(at), withMotion ? motion : nullptr, ch.es.data(), ch.es.size()));
    return true;
}

// The packet covers the time that ends at end, one byte a sample: 320 bytes at 8000 Hz are 40 ms.
// It is stamped with the time of its first sample.
void MediaEngine::produceAudio(const ChipSettings& settings, Clock::time_point end)
{
    size_t samples = size_t(settings.audioPacketBytes);
    auto start = end - std::chrono::microseconds(samples * 1000000 / kAudioRate);
    auto audio = toneBurstAudio(wallTime(start), samples);
    sink_.deliver(-1, kKindAudio, buildPesPacket(kStreamAudio, pts(start), nullptr, audio.data(), audio.size()));
}

void MediaEngine::run()
{
    ChipSettings settings;
    for (;;) {
        Clock::time_point now = Clock::now();
        bool booted = sink_.takeSettings(settings);
        bool anyRunning = false;
        for (int i = 0; i < 2; ++i) {
            Channel& ch = channels_[i];
            bool running = booted && settings.channel[i].running;
            anyRunning = anyRunning || running;
            // takeSettings() hands out a forced key frame once, perhaps in a pass where no frame
            // is due, so it is latched here.
            ch.forceKey = ch.forceKey || settings.channel[i].forceKey;
            // A channel that starts captures at once, not at a due time left from before it
            // stopped.
            if (running && !ch.running)
                ch.due = now;
            ch.running = running;
            if (!running || now < ch.due)
                continue;
            // A full output queue: the frame is not captured at all.
            if (sink_.hasRoom())
                produceFrame(i, settings, ch.due);
            const Clock::duration period = framePeriod(settings, i);
            // Stepping from the due time and not from now keeps late passes from slowing the
            // average rate.
            ch.due += period;
            if (ch.due + kMaxLateness < now) {
                // Far behind (a starved thread): the captures due until the
                // next one are lost, and said so.
                const Clock::time_point next = now + period;
                // Rounds up to count each capture time before next. With a 40 ms period and due
                // 1100 ms behind, next is 1140 ms after due, and 29 captures are lost.
                sink_.capturesLost(uint64_t((next - ch.due + period - Clock::duration(1)) / period));
                ch.due = next;
            }
        }
        auto audioPeriod = std::chrono::microseconds(size_t(settings.audioPacketBytes) * 1000000 / kAudioRate);
        // The first packet is due one period after the start, when all its samples lie in the
        // past.
        if (anyRunning && !audioRunning_)
            audioDue_ = now + audioPeriod;
        audioRunning_ = anyRunning;
        if (audioRunning_ && now >= audioDue_) {
            if (sink_.hasRoom())
                produceAudio(settings, audioDue_);
            audioDue_ += audioPeriod;
            if (audioDue_ + kMaxLateness < now)
                audioDue_ = now + audioPeriod;
        }
        sink_.tick(now);

        // Reads the clock again because encoding took time. A due time already past makes the wait
        // return at once, which is how missed frames are caught up.
        Clock::time_point next = Clock::now() + kTick;
        for (const auto& ch : channels_)
            if (ch.running)
                next = std::min(next, ch.due);
        if (audioRunning_)
            next = std::min(next, audioDue_);
        std::unique_lock<std::mutex> lock(mutex_);
        wakeup_.wait_until(lock, next, [this] { return stopping_ || woken_; });
        woken_ = false;
        if (stopping_)
            return;
    }
}
