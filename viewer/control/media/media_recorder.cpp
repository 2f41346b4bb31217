/*
 * Stands in for both screen and sound card, and keeps what it is given for later checks. Show logs
 * a picture's times and whether the flash is lit, and saves some pictures as JPEG; Play finds tone
 * starts and appends the samples to a WAV file. One mutex guards the logs, counters and file, so
 * pictures and sound may arrive on different threads. The getters return copies, and FinishWav
 * completes the file, at the latest on destruction.
 */
#include "media_recorder.h"

#include "frame_pacer.h"
#include "picture_decoder.h"

#include <cstdlib>
#include <cstring>

namespace {

// Where the test pattern's flash lies, as fractions of the picture (inside
// the patch, clear of its edges).
constexpr double kFlashLeft = 0.55, kFlashRight = 0.88, kFlashTop = 0.12, kFlashBottom = 0.52;
constexpr int kWhiteLevel = 200;

// The tone starts where a loud sample follows at least 400 ms of quiet.
constexpr int kLoud = 4000, kQuiet = 1000;
constexpr size_t kQuietSamplesBefore = 3200;
constexpr int kSampleRate = 8000;

bool FlashShown(const media::ShownPicture& p)
{
    // For a 720 x 480 picture this is columns 396 to 632 and rows 57 to 248, of which every second
    // one is sampled.
    const int x0 = int(kFlashLeft * p.width), x1 = int(kFlashRight * p.width);
    const int y0 = int(kFlashTop * p.height), y1 = int(kFlashBottom * p.height);
    long white = 0, all = 0;
    for (int y = y0; y < y1; y += 2)
        for (int x = x0; x < x1; x += 2) {
            const uint8_t* px = p.bgr + (size_t(y) * size_t(p.width) + size_t(x)) * 3;
            white += px[0] > kWhiteLevel && px[1] > kWhiteLevel && px[2] > kWhiteLevel;
            ++all;
        }
    // More than half of the samples must be white in all three channels; a picture too small to
    // give a sample counts as unlit.
    return all > 0 && white * 2 > all;
}

void PutLe(std::FILE* f, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        std::fputc(int((value >> (8 * i)) & 0xFF), f);
}

// Written once with size 0 to reserve the 44 bytes, and again by FinishWav when the length is
// known. It leaves the file position just after the header, where the samples begin.
void WriteWavHeader(std::FILE* f, uint32_t dataBytes)
{
    std::fseek(f, 0, SEEK_SET);
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
    PutLe(f, 36 + dataBytes, 4);
    std::fwrite("WAVEfmt ", 1, 8, f);
    PutLe(f, 16, 4);
    PutLe(f, 1, 2); // PCM
    PutLe(f, 1, 2); // mono
    PutLe(f, kSampleRate, 4);
    PutLe(f, kSampleRate * 2, 4);
    PutLe(f, 2, 2);
    PutLe(f, 16, 2);
    std::fwrite("data", 1, 4, f);
    PutLe(f, dataBytes, 4);
}

} // namespace

MediaRecorder::MediaRecorder(const std::string& folder) : folder_(folder)
{
    wav_ = std::fopen(WavFile().c_str(), "wb");
    if (wav_ != nullptr)
        WriteWavHeader(wav_, 0);
}

MediaRecorder::~MediaRecorder() { FinishWav(); }

void MediaRecorder::FinishWav()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (wav_ == nullptr)
        return;
    WriteWavHeader(wav_, uint32_t(samples_ * 2));
    std::fclose(wav_);
    // The null pointer makes a second call do nothing, and lets Play go on counting samples
    // without writing them.
    wav_ = nullptr;
}

int64_t MediaRecorder::NowUs() const { return int64_t(media::ClockMs()) * 1000; }

void MediaRecorder::AreaSize(int& width, int& height)
{
    width = kAreaWidth;
    height = kAreaHeight;
}

void MediaRecorder::Show(const media::ShownPicture& p)
{
    // Taken before the flash test and the wait for the lock, so that neither makes the picture
    // look later than it was.
    const int64_t now = NowUs();
    const bool flash = FlashShown(p);
    size_t index;
    {
        std::lock_guard<std::mutex> hold(lock_);
        index = pictures_.size();
        pictures_.push_back({now, int64_t(p.dueMs) * 1000, p.stampMs,
                             int64_t(p.captureSeconds) * 1000000 + p.captureMicroseconds, p.width, p.height, flash});
    }
    // Encoding and writing the file happen outside the lock, so they do not hold up Play.
    if (index % kPictureFileEvery != 0)
        return;
    std::vector<uint8_t> jpeg;
    if (!media::EncodeJpeg(p.bgr, p.width, p.height, 90, jpeg))
        return;
    char name[40];
    std::snprintf(name, sizeof name, "/picture%04zu.jpg", index);
    if (std::FILE* f = std::fopen((folder_ + name).c_str(), "wb")) {
        std::fwrite(jpeg.data(), 1, jpeg.size(), f);
        std::fclose(f);
    }
}

bool MediaRecorder::Play(const int16_t* samples, size_t count, uint32_t dueMs)
{
    const int64_t due = int64_t(dueMs) * 1000;
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < count; ++i) {
        const int level = std::abs(int(samples[i]));
        // quietRun_ carries over between calls, so the quiet may span several buffers. Sample 80
        // of a buffer due at 5000 ms gives an onset at 5010000 us.
        if (level >= kLoud && quietRun_ >= kQuietSamplesBefore)
            toneOnsets_.push_back(due + int64_t(i) * 1000000 / kSampleRate);
        // A level from 1000 up to 3999 ends the quiet without marking an onset, so a tone that
        // swells slowly is not recorded.
        quietRun_ = level < kQuiet ? quietRun_ + 1 : 0;
    }
    samples_ += count;
    if (wav_ != nullptr)
        std::fwrite(samples, sizeof(int16_t), count, wav_);
    return true;
}

std::vector<MediaRecorder::PictureSeen> MediaRecorder::Pictures()
{
    std::lock_guard<std::mutex> hold(lock_);
    return pictures_;
}

size_t MediaRecorder::SamplesPlayed()
{
    std::lock_guard<std::mutex> hold(lock_);
    return samples_;
}

std::vector<int64_t> MediaRecorder::FlashOnsets()
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<int64_t> onsets;
    // Only a change from unlit to lit counts, so a flash lasting several pictures gives one onset,
    // and one already lit in the first picture gives none.
    for (size_t i = 1; i < pictures_.size(); ++i)
        if (pictures_[i].flash && !pictures_[i - 1].flash)
            onsets.push_back(pictures_[i].dueUs);
    return onsets;
}

std::vector<int64_t> MediaRecorder::ToneOnsets()
{
    std::lock_guard<std::mutex> hold(lock_);
    return toneOnsets_;
}
