/*
 * Moves frames from the stream to the screen through a fixed set of picture buffers. The decode
 * thread takes a buffer from free_, fills it and puts it on ready_; the display thread shows it
 * when due and returns it to free_. Whichever thread has taken a buffer off a list owns it alone,
 * so lock_ covers only the lists and stop_. Snapshots have their own lock and are written by the
 * display thread, while the caller of SaveSnapshot waits.
 */
#include "video_pipeline.h"

#include "deinterlace.h"
#include "frame_pacer.h"
#include "picture_format.h"
#include "stream_manager.h"

#include <chrono>
#include <cstring>
#include <fstream>

namespace media {

VideoPipeline::VideoPipeline(CStreamManager& manager, bool jpeg, VideoOutput& output, VideoSwitches& switches)
    : manager_(manager),
      output_(output),
      switches_(switches),
      scratch_(kPictureBufferBytes)
{
    std::string whyNot;
    decoder_ = jpeg ? CreateJpegDecoder() : CreateMpeg4Decoder(&whyNot);
    // Without a decoder the threads still run: DecodeLoop goes on taking and releasing records,
    // counting each as a frame without a picture.
    if (!decoder_)
        output_.DecoderMissing(whyNot);
    for (int i = 0; i < kPictureBuffers; ++i) {
        pictures_.push_back(std::make_unique<Picture>());
        pictures_.back()->pixels.resize(kPictureBufferBytes);
        free_.push_back(pictures_.back().get());
    }
    // The threads start last, since they use the decoder and the buffers at once.
    decodeThread_ = std::thread([this] { DecodeLoop(); });
    displayThread_ = std::thread([this] { DisplayLoop(); });
}

VideoPipeline::~VideoPipeline()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    decodeThread_.join();
    displayThread_.join();
}

// Null means either a timeout or a stop, so callers look at stop_ themselves. After a stop nothing
// more is handed out, even if the list still holds pictures.
VideoPipeline::Picture* VideoPipeline::Take(std::deque<Picture*>& list, int timeoutMs)
{
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return stop_ || !list.empty(); });
    if (stop_ || list.empty())
        return nullptr;
    Picture* p = list.front();
    list.pop_front();
    return p;
}

void VideoPipeline::Put(std::deque<Picture*>& list, Picture* p, bool atHead)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (atHead)
            list.push_front(p);
        else
            list.push_back(p);
    }
    // Both threads wait on this one condition for different lists, so waking just one could wake
    // the wrong one.
    changed_.notify_all();
}

void VideoPipeline::DecodeLoop()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stop_)
                return;
        }
        VideoFrameRecord* r = manager_.Video().TakeFilled(kWaitStepMs);
        if (r == nullptr)
            continue;
        // The clock is read before decoding, so takenMs does not include the decoding time.
        if (decoder_)
            DecodeFrame(*r, ClockMs());
        else
            ++withoutPicture_;
        r->totalSize = r->payloadSize = 0;
        manager_.Video().Release(r);
    }
}

void VideoPipeline::DecodeFrame(const VideoFrameRecord& frame, uint32_t takenMs)
{
    Picture* p = nullptr;
    // When all ten buffers are in use, decoding pauses here until the display thread returns one;
    // only a stop gives up the frame.
    while (p == nullptr) {
        p = Take(free_, kWaitStepMs);
        std::lock_guard<std::mutex> hold(lock_);
        if (p == nullptr && stop_)
            return;
    }
    int width = 0, height = 0;
    const DecodeResult result =
        decoder_->Decode(frame.Payload(), size_t(frame.payloadSize), scratch_.data(), scratch_.size(), width, height);
    if (result != DecodeResult::kPicture) {
        if (result == DecodeResult::kRefused)
            ++refused_;
        ++withoutPicture_;
        // The buffer was taken before the result was known, so it must go back here or the pool
        // would shrink with each such frame.
        Put(free_, p);
        return;
    }
    ++decoded_;
    // Rows are packed without padding: 352 pixels take 1056 bytes.
    const size_t rowBytes = size_t(width) * kBgrBytesPerPixel;
    if (switches_.deinterlace)
        TriangleFilter(scratch_.data(), p->pixels.data(), height, rowBytes);
    else
        std::memcpy(p->pixels.data(), scratch_.data(), rowBytes * size_t(height));
    ShownPicture& s = p->shown;
    // Buffers are reused, so the reset clears the outlines and due time of the picture held
    // before.
    s = ShownPicture{};
    s.bgr = p->pixels.data();
    s.width = width;
    s.height = height;
    s.stampMs = uint32_t(frame.timeMs);
    s.captureSeconds = frame.captureSeconds;
    s.captureMicroseconds = frame.captureMicroseconds;
    p->takenMs = takenMs;
    // Must come before Put, after which the display thread may already be using the picture.
    PlaceMotion(s, frame.windows, frame.windowCount);
    Put(ready_, p);
}

void VideoPipeline::PlaceMotion(ShownPicture& s, const tag_MotionWindowState* windows, int windowCount)
{
    int areaWidth = 0, areaHeight = 0;
    output_.AreaSize(areaWidth, areaHeight);
    std::vector<MotionWindowReport> found;
    for (int k = 0; k < windowCount && k < kMotionWindows; ++k) {
        const tag_MotionWindowState& w = windows[k];
        if (w.written != 1)
            continue;
        const GridRect grid{int(w.left), int(w.top), int(w.width), int(w.height)};
        s.motion[size_t(k)].rect = GridToWindow(grid, areaWidth, areaHeight);
        s.motion[size_t(k)].draw =
            MotionAlarmed(w.level, w.threshold) && switches_.showMotion && switches_.windowEnabled[size_t(k)];
        found.push_back({k, grid, int(w.threshold)});
    }
    // Frames without window entries leave the one report pending. The list may still be empty if
    // no entry was marked as written.
    if (!motionReported_ && windowCount > 0) {
        motionReported_ = true;
        output_.MotionWindowsFound(found);
    }
}

void VideoPipeline::DisplayLoop()
{
    FramePacer pacer;
    for (;;) {
        Picture* p = Take(ready_, kWaitStepMs);
        if (p == nullptr) {
            std::lock_guard<std::mutex> hold(lock_);
            if (stop_)
                return;
            continue;
        }
        const uint32_t wait = pacer.WaitMs(p->shown.stampMs, ClockMs(), p->takenMs);
        if (wait > 0) {
            // Not due yet: it goes back to the head, and since only this thread takes from ready_,
            // the order holds. The wait is at most 100 ms before the pacer is asked again, and
            // only stop_ ends it early.
            Put(ready_, p, true);
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait_for(hold, std::chrono::milliseconds(std::min<uint32_t>(wait, kWaitStepMs)),
                              [&] { return stop_; });
            continue;
        }
        p->shown.dueMs = pacer.DueMs(p->shown.stampMs);
        output_.Show(p->shown);
        // Has to run before the buffer returns to free_, where the decode thread could overwrite
        // the pixels.
        SaveIfWanted(p->shown);
        ++shown_;
        Put(free_, p);
    }
}

void VideoPipeline::SaveIfWanted(const ShownPicture& shown)
{
    std::string file;
    {
        std::lock_guard<std::mutex> hold(snapshotLock_);
        if (snapshot_ != SnapshotState::kWanted)
            return;
        file = snapshotFile_;
    }
    std::vector<uint8_t> jpeg;
    // Encoding and writing happen without snapshotLock_, using the copied file name.
    bool saved = EncodeJpeg(shown.bgr, shown.width, shown.height, kJpegQuality, jpeg);
    if (saved) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        // Closing before the test flushes the data, so a late write error also counts as a
        // failure.
        out.close();
        saved = bool(out);
    }
    {
        std::lock_guard<std::mutex> hold(snapshotLock_);
        snapshot_ = saved ? SnapshotState::kSaved : SnapshotState::kFailed;
    }
    snapshotDone_.notify_all();
}

bool VideoPipeline::SaveSnapshot(const std::string& fileName, int timeoutMs)
{
    if (fileName.empty())
        return false;
    std::unique_lock<std::mutex> hold(snapshotLock_);
    snapshotFile_ = fileName;
    snapshot_ = SnapshotState::kWanted;
    snapshotDone_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                           [&] { return snapshot_ != SnapshotState::kWanted; });
    const bool saved = snapshot_ == SnapshotState::kSaved;
    // After a timeout this withdraws a request not yet picked up, so a later picture is not saved
    // unasked.
    snapshot_ = SnapshotState::kNone;
    return saved;
}

} // namespace media
