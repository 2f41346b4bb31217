#pragma once
// The video window's engine, independent of how pictures reach the screen:
// a decode thread takes the stream manager's frames, decodes them into one of
// ten preallocated picture buffers (deinterlaced when asked) and places the
// device's motion windows over the picture; a display thread shows each
// picture at the pace of its time stamp through a VideoOutput.
#include "overlay_geometry.h"
#include "picture_decoder.h"
#include "stream_host.h"

#include "media_records.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CStreamManager;
struct VideoFrameRecord;

namespace media {

constexpr int kMotionWindows = 3;

struct MotionOverlay {
    bool draw = false; // alarmed, with the show-motion switch and the window's enable switch on
    WindowRect rect{};
};

struct ShownPicture {
    const uint8_t* bgr = nullptr; // top-down, width * 3 bytes a row
    int width = 0, height = 0;
    uint32_t stampMs = 0;
    uint32_t dueMs = 0; // when it was due on the pacing clock (ClockMs)
    uint32_t captureSeconds = 0, captureMicroseconds = 0;
    std::array<MotionOverlay, kMotionWindows> motion{};
};

struct MotionWindowReport {
    int index; // 0 to 2
    GridRect grid;
    int threshold;
};

class VideoOutput {
public:
    virtual ~VideoOutput() = default;
    // The video area's client size now; motion rectangles are placed in it.
    virtual void AreaSize(int& width, int& height) = 0;
    // Display thread: one picture, due now.
    virtual void Show(const ShownPicture& picture) = 0;
    // Decode thread, once: the configured motion windows of the first picture.
    virtual void MotionWindowsFound(const std::vector<MotionWindowReport>&) {}
    // Decode thread, once: there is no decoder for this stream.
    virtual void DecoderMissing(const std::string&) {}
};

// Switches the control changes at any time.
struct VideoSwitches {
    std::atomic<bool> deinterlace{false};
    std::atomic<bool> showMotion{false};
    std::array<std::atomic<bool>, kMotionWindows> windowEnabled{};
};

class VideoPipeline : public IMediaRenderer {
public:
    static constexpr int kPictureBuffers = 10;
    static constexpr int kWaitStepMs = 100;
    static constexpr int kJpegQuality = 75;

    VideoPipeline(CStreamManager& manager, bool jpeg, VideoOutput& output, VideoSwitches& switches);
    ~VideoPipeline() override;
    VideoPipeline(const VideoPipeline&) = delete;
    VideoPipeline& operator=(const VideoPipeline&) = delete;

    unsigned PicturesDecoded() const { return decoded_; }
    unsigned PicturesShown() const { return shown_; }
    unsigned PicturesRefused() const { return refused_; }
    // Frames that gave no picture: refused, broken, before the first header,
    // or without a decoder.
    unsigned FramesWithoutPicture() const { return withoutPicture_; }
    // Saves the next picture shown as a JPEG file; true once it was written,
    // false when none was shown within timeoutMs or the file failed.
    bool SaveSnapshot(const std::string& fileName, int timeoutMs);

private:
    struct Picture {
        std::vector<uint8_t> pixels;
        ShownPicture shown;
        uint32_t takenMs = 0; // when its frame was taken from the stream
    };
    enum class SnapshotState { kNone, kWanted, kSaved, kFailed };

    void DecodeLoop();
    void DisplayLoop();
    void DecodeFrame(const VideoFrameRecord& frame, uint32_t takenMs);
    void PlaceMotion(ShownPicture& shown, const tag_MotionWindowState* windows, int windowCount);
    Picture* Take(std::deque<Picture*>& list, int timeoutMs);
    void Put(std::deque<Picture*>& list, Picture* p, bool atHead = false);
    void SaveIfWanted(const ShownPicture& shown);

    CStreamManager& manager_;
    VideoOutput& output_;
    VideoSwitches& switches_;
    std::unique_ptr<PictureDecoder> decoder_;
    std::vector<uint8_t> scratch_;
    std::vector<std::unique_ptr<Picture>> pictures_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Picture*> free_, ready_;
    bool stop_ = false;
    bool motionReported_ = false;
    std::atomic<unsigned> decoded_{0}, shown_{0}, refused_{0}, withoutPicture_{0};

    std::mutex snapshotLock_;
    std::condition_variable snapshotDone_;
    SnapshotState snapshot_ = SnapshotState::kNone;
    std::string snapshotFile_;

    std::thread decodeThread_, displayThread_;
};

} // namespace media
