// The pre-alarm store's cost at 30 pictures a second: the CPU time PreRecord
// spends per second of video (frames stored, GOPs opened and released, a clip
// marked now and then), beside the bare copy of the same bytes into a buffer
// of the store's size, from the same run. Medians of several runs.
#include "bench_support.h"

#include "media_records.h"
#include "pre_record.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr int kFramesPerSecond = 30;
constexpr int kSeconds = 120; // of video per run
constexpr int kRuns = 9;
constexpr int kGopLength = 15;
constexpr uint32_t kKeyFrameBytes = 24000;
constexpr uint32_t kFrameBytes = 5000;
constexpr unsigned kTicksPerFrame = 3; // the 100 Hz tick clock
constexpr int kAlarmEverySeconds = 20;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::vector<uint8_t> frame(bool key)
{
    std::vector<uint8_t> pes(key ? kKeyFrameBytes : kFrameBytes, 0x5A);
    pes[0] = 0, pes[1] = 0, pes[2] = 1, pes[3] = media::kStreamMpeg4;
    return pes;
}

// CPU ms per second of video for the store.
double storeRun(std::vector<char>& segment, const std::vector<uint8_t>& key, const std::vector<uint8_t>& other)
{
    tag_Alarm_Video_Buffer request{};
    request.elements[0].lock.init();
    request.elements[1].lock.init();
    PreRecord store(media::kStreamMpeg4);
    store.InitialStore(segment.data(), &request);
    unsigned tick = 1000;
    const double start = threadCpuMs();
    for (int i = 0; i < kSeconds * kFramesPerSecond; ++i) {
        if (i % (kAlarmEverySeconds * kFramesPerSecond) == 0) {
            // The previous clip's senders are done: the collector resets the counts.
            tag_AllocTable* entries = prealarm::allocTable(segment.data());
            for (int k = 0; k < prealarm::kBlockCount; ++k)
                entries[k].refCount = 0;
            // A clip of 200 KB before and after the alarm.
            std::memset(static_cast<void*>(&request), 0, offsetof(tag_Alarm_Video_Buffer, elements));
            request.destinations = 1;
            for (auto& e : request.elements) {
                std::memset(static_cast<void*>(&e), 0, offsetof(tag_Alarm_Video_Buffer_Element, lock));
                e.state = 1;
                e.byteBudget = 200000;
                e.firstBlock = e.lastBlock = -1;
            }
            request.elements[0].endTick = tick;
            request.elements[0].afterWanted = 1;
            request.inUse = request.active = 1;
        }
        bool isKey = i % kGopLength == 0;
        const std::vector<uint8_t>& pes = isKey ? key : other;
        store.BeginPass();
        store.HandleFrame(pes.data(), uint32_t(pes.size()), isKey ? media::kPictureCodeKey : 2, tick);
        tick += kTicksPerFrame;
    }
    return (threadCpuMs() - start) / kSeconds;
}

// The same bytes copied into a ring of the store's size: CPU ms per second of video.
double copyRun(std::vector<char>& segment, const std::vector<uint8_t>& key, const std::vector<uint8_t>& other)
{
    size_t at = 0;
    const double start = threadCpuMs();
    for (int i = 0; i < kSeconds * kFramesPerSecond; ++i) {
        const std::vector<uint8_t>& pes = i % kGopLength == 0 ? key : other;
        if (at + pes.size() > segment.size())
            at = 0;
        std::memcpy(segment.data() + at, pes.data(), pes.size());
        at += pes.size();
    }
    asm volatile("" ::"r"(segment.data()) : "memory");
    return (threadCpuMs() - start) / kSeconds;
}

} // namespace

int main()
{
    std::vector<char> segment(size_t(ipc::kPreAlarmStoreSize));
    const std::vector<uint8_t> key = frame(true), other = frame(false);
    std::vector<double> store, copy;
    for (int run = 0; run < kRuns; ++run) {
        store.push_back(storeRun(segment, key, other));
        copy.push_back(copyRun(segment, key, other));
    }
    const double bytesPerSecond = (kKeyFrameBytes + (kGopLength - 1.0) * kFrameBytes) * kFramesPerSecond / kGopLength;
    std::printf("pre-alarm store at %d pictures/s (%.0f KB/s of video, a clip marked every %d s), median of %d runs:\n",
                kFramesPerSecond, bytesPerSecond / 1000, kAlarmEverySeconds, kRuns);
    std::printf("  PreRecord:           %.3f ms CPU per second of video (%.3f%% of one core)\n", bench::median(store),
                bench::median(store) / 10);
    std::printf("  plain copy (peer):   %.3f ms CPU per second of video\n", bench::median(copy));
    return 0;
}
