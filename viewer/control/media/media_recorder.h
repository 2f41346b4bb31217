#pragma once
// The native driver's screen and loudspeaker: it keeps what the video and
// audio engines showed and played, with the moment of each, and writes the
// pictures (every tenth, as JPEG files) and the whole sound (a WAV file) into
// a folder.
#include "audio_pipeline.h"
#include "video_pipeline.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class MediaRecorder : public media::VideoOutput, public media::SoundOutput {
public:
    static constexpr int kAreaWidth = 352, kAreaHeight = 240;
    static constexpr int kPictureFileEvery = 10;

    struct PictureSeen {
        int64_t shownUs, dueUs; // when shown, and when due, on the pacing clock

        uint32_t stampMs;
        int64_t captureUs;
        int width, height;
        bool flash; // the test pattern's once-a-second white patch
    };

    explicit MediaRecorder(const std::string& folder);
    ~MediaRecorder() override;

    void AreaSize(int& width, int& height) override;
    void Show(const media::ShownPicture& picture) override;
    bool Play(const int16_t* samples, size_t count, uint32_t stampMs) override;

    std::vector<PictureSeen> Pictures();
    size_t SamplesPlayed();
    // When (pacing clock, microseconds) the flash was due to appear and the tone to start.
    std::vector<int64_t> FlashOnsets();
    std::vector<int64_t> ToneOnsets();
    std::string WavFile() const { return folder_ + "/sound.wav"; }
    // Completes the WAV file; later sound is kept but not written.
    void FinishWav();

private:
    int64_t NowUs() const;

    const std::string folder_;
    std::mutex lock_;
    std::vector<PictureSeen> pictures_;
    std::vector<int64_t> toneOnsets_;
    size_t samples_ = 0;
    size_t quietRun_ = 0;
    std::FILE* wav_ = nullptr;
};
