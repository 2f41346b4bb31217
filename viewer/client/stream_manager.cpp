/*
 * Carries frames from the network side to the decoders through fixed pools, so no frame buffer is
 * allocated while streaming. A producer takes a free record, copies the frame in, has a video
 * header parsed and queues the record as filled; the consumer takes it from there and must release
 * it, or producers run out of records and drop frames. Parsing also updates the display text and
 * reports a redraw on the producer's thread. The pools, callback, text and signals each have their
 * own lock.
 */
#include "stream_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Where the copy of the PES header sits in a JPEG picture from the device.
constexpr size_t kJpegHeaderCopyOffset = 24;
// Counted from the start of the PES header, so a header must be longer than 27 bytes before this
// byte may be read.
constexpr size_t kPictureCodeOffset = 27;
constexpr uint8_t kWindowConfigured = 1;

// Values of an item's kind byte. 0 ends the item list, and values not named here are skipped.
enum IoKind : uint8_t { kPowerInput = 2, kNetworkFailure = 3, kDigitalInput = 4, kVideoLoss = 5, kDigitalOutput = 6 };

// Low 32 bits of the PTS in PES header bytes 9 to 13.
uint32_t pesPts(const uint8_t* h)
{
    // The PTS has 33 bits spread over five bytes, with marker bits that the shifts by one remove.
    // For bytes 0x21 0x00 0x37 0x77 0x41 the parts are 0, 0, 27 << 15 = 884736, 119 << 7 = 15232
    // and 32, together 900000.
    uint64_t pts = uint64_t(h[9] >> 1 & 7) << 30 | uint64_t(h[10]) << 22 | uint64_t(h[11] >> 1) << 15 |
        uint64_t(h[12]) << 7 | uint64_t(h[13] >> 1);
    return uint32_t(pts);
}

// The two platforms take the arguments in opposite order and signal success differently, with zero
// or with a non-null pointer. Both write to the caller's tm instead of a shared static one.
bool utcTime(uint32_t seconds, std::tm& out)
{
    std::time_t t = std::time_t(seconds);
#ifdef _WIN32
    return gmtime_s(&out, &t) == 0;
#else
    return gmtime_r(&t, &out) != nullptr;
#endif
}

} // namespace

// records_ owns the records for the life of the pool, and the lists hold plain pointers to them.
// Each record allocates its buffer here: 30 video records of 800000 bytes take 24 MB up front.
template <typename Record>
FramePool<Record>::FramePool(size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        records_.emplace_back(new Record);
        free_.push_back(records_.back().get());
    }
}

template <typename Record>
Record* FramePool<Record>::Take(std::deque<Record*>& list, int timeoutMs)
{
    std::unique_lock<std::mutex> hold(lock_);
    // The condition is tested before waiting and after each wake-up, so a timeout of 0 simply
    // polls. The record returned is on neither list and belongs to the caller until it is put
    // back.
    if (!changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return !list.empty(); }))
        return nullptr;
    Record* r = list.front();
    list.pop_front();
    return r;
}

template <typename Record>
void FramePool<Record>::Put(std::deque<Record*>& list, Record* r, bool atHead)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (atHead)
            list.push_front(r);
        else
            list.push_back(r);
    }
    // Both lists share this condition variable, so waking a single thread could pick one waiting
    // for the other list. The lock is already released, so a woken thread need not wait for it
    // here.
    changed_.notify_all();
}

template <typename Record>
size_t FramePool<Record>::FilledCount()
{
    std::lock_guard<std::mutex> hold(lock_);
    return filled_.size();
}

// The member templates are defined in this source file, so other sources link against these two
// instantiations; a pool of another record type needs its own line.
template class FramePool<VideoFrameRecord>;
template class FramePool<AudioFrameRecord>;

CStreamManager::CStreamManager(void* control, uint16_t codecKind)
    : codecKind_(codecKind),
      ownerControl_(control),
      video_(kVideoRecords),
      audio_(kAudioRecords)
{
}

void CStreamManager::SetCallback(void* control, StreamCallback function)
{
    // Control and function change under one lock, so Report cannot pair the new function with the
    // old control.
    std::lock_guard<std::mutex> hold(callbackLock_);
    callbackControl_ = control;
    callback_ = function;
}

bool CStreamManager::HasCallback()
{
    std::lock_guard<std::mutex> hold(callbackLock_);
    // Tests the control given to the constructor, not the one given to SetCallback; Report depends
    // on the function alone.
    return ownerControl_ != nullptr && callback_ != nullptr;
}

void CStreamManager::Report(int type, int value)
{
    StreamCallback function;
    void* control;
    {
        std::lock_guard<std::mutex> hold(callbackLock_);
        function = callback_;
        control = callbackControl_;
    }
    // Called without the lock, since the mutex is not recursive and a callback that used
    // SetCallback or HasCallback would otherwise deadlock.
    if (function != nullptr)
        function(control, type, 0, 0, value);
}

std::string CStreamManager::DisplayText()
{
    std::lock_guard<std::mutex> hold(textLock_);
    return displayText_;
}

void CStreamManager::SetDisplayText(const std::string& text)
{
    std::lock_guard<std::mutex> hold(textLock_);
    displayText_ = text;
}

void CStreamManager::ResetSignals()
{
    std::lock_guard<std::mutex> hold(signals_.lock);
    signals_.replySeen = 0;
    signals_.connectionLost = 0;
}

void CStreamManager::PutVideoFrame(const uint8_t* data, uint32_t, unsigned size, int timeMs)
{
    // May hold up the network thread for 100 ms when the consumer is behind; after that the frame
    // is counted as dropped.
    VideoFrameRecord* r = video_.TakeFree(kFreeWaitMs);
    if (r == nullptr) {
        ++droppedVideo_;
        return;
    }
    // An oversized frame is cut to the buffer, not refused, and its header is then checked against
    // the cut size.
    size = std::min<unsigned>(size, VideoFrameRecord::kBufferSize);
    std::memcpy(r->data.data(), data, size);
    r->totalSize = int(size);
    // Set before parsing, which replaces it with the PTS time for JPEG pictures.
    r->timeMs = timeMs;
    if (!ParseFrameHeader(*r, codecKind_)) {
        ++droppedVideo_;
        // The record must go back to the free list, or each bad frame would shrink the pool by
        // one.
        video_.Release(r);
        return;
    }
    video_.PutFilled(r);
}

void CStreamManager::PutAudioFrame(const uint8_t* data, uint32_t, unsigned size, int timeMs)
{
    // The HTTP audio stream's frames carry a PES header the decoder must not see.
    const size_t skip = codecKind_ == kCodecMjpegHttp ? kAudioPesHeader : 0;
    // Checked before a record is taken, so a short frame never waits. It also guarantees that the
    // header bytes exist and that at least one byte of sound remains.
    if (size <= skip) {
        ++droppedAudio_;
        return;
    }
    AudioFrameRecord* r = audio_.TakeFree(kFreeWaitMs);
    if (r == nullptr) {
        ++droppedAudio_;
        return;
    }
    size = std::min<unsigned>(size, AudioFrameRecord::kBufferSize);
    if (codecKind_ == kCodecMjpegHttp) {
        uint32_t pts = pesPts(data);
        double time = double(pts) * 128 / (double(previousAudioPts_) - double(pts));
        r->timeMs = time > 0 ? int(time) : 0;
        previousAudioPts_ = pts;
    } else {
        r->timeMs = timeMs;
    }
    std::memcpy(r->data.data(), data + skip, size - skip);
    r->size = int(size - skip);
    audio_.PutFilled(r);
}

bool CStreamManager::ParseFrameHeader(VideoFrameRecord& r, uint16_t codecKind)
{
    const size_t total = size_t(r.totalSize);
    const size_t at = codecKind == kCodecMjpegHttp ? kJpegHeaderCopyOffset : 0;
    // Two checks are needed: the fixed bytes must be present before h[8] can be read, and that
    // byte then tells how long the whole header is. With 95 in h[8] it is 95 + 9 = 104 bytes.
    if (total < at + media::kPesFixedSize)
        return false;
    const uint8_t* h = r.data.data() + at;
    const size_t headerLength = size_t(h[8]) + media::kPesFixedSize;
    if (at + headerLength > total)
        return false;
    r.headerLength = int(headerLength);
    if (codecKind == kCodecMjpegHttp) {
        // Equal sizes are what makes Payload() start at byte 0, so the decoder gets the whole
        // picture.
        r.payloadSize = r.totalSize;
        if (headerLength >= 14)
            r.timeMs = int(pesPts(h) / 90);
    } else {
        r.payloadSize = int(total - headerLength);
        r.frameType = headerLength > kPictureCodeOffset ? uint8_t(h[kPictureCodeOffset] & 3) : 0;
    }
    // Records are reused, so values of an earlier frame must be cleared before the early returns
    // below.
    r.captureSeconds = r.captureMicroseconds = 0;
    r.windowCount = 0;
    for (tag_MotionWindowState& w : r.windows)
        w = tag_MotionWindowState{};
    r.io = FrameIoStatus{};
    if (headerLength < media::kPrivateAreaOffset + sizeof(tag_FramePrivateData))
        return true; // a header without the private area

    tag_FramePrivateData priv;
    // Copied because the area may be misaligned for the structure inside the byte buffer.
    std::memcpy(&priv, h + media::kPrivateAreaOffset, sizeof priv);
    r.captureSeconds = priv.seconds;
    r.captureMicroseconds = priv.microseconds;
    std::tm t{};
    char text[64] = "";
    if (utcTime(r.captureSeconds, t))
        std::snprintf(text, sizeof text, "%d/%.2d/%.2d %.2d:%.2d:%.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                      t.tm_hour, t.tm_min, t.tm_sec);
    SetDisplayText(text);
    Report(kReportRedraw, 0);

    // Stops at the first window not configured: 1, 0, 1 gives a count of 1. The count is tested
    // first to keep the index within the three windows.
    while (r.windowCount < 3 && priv.windows[r.windowCount].written == kWindowConfigured) {
        r.windows[r.windowCount] = priv.windows[r.windowCount];
        ++r.windowCount;
    }
    // The status items follow the window records, which the device always
    // writes: they are read only when all three windows are configured.
    if (r.windowCount < 3)
        return true;
    // Counts power, input and output items together, and its parity picks the entry. Two inputs,
    // then one power item and one output fill input 0 and 1, power 0 and output 1; loss and
    // failure items do not advance it.
    int shared = 0;
    for (const tag_IOStatus::Item& item : priv.ioStatus.items) {
        if (item.kind == 0)
            break;
        switch (item.kind) {
        case kPowerInput:
        case kDigitalInput:
        case kDigitalOutput: {
            uint8_t(&group)[2][2] = item.kind == kPowerInput ? r.io.powerInput
                : item.kind == kDigitalInput                 ? r.io.digitalInput
                                                             : r.io.digitalOutput;
            std::memcpy(group[shared % 2], item.value, 2);
            ++shared;
            break;
        }
        case kVideoLoss:
            r.io.videoLoss = item.value[1];
            break;
        case kNetworkFailure:
            r.io.networkFailure = item.value[1];
            break;
        default:
            break;
        }
    }
    return true;
}
