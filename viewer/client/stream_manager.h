#pragma once
// The hand-over point between the network side of the viewer and its
// decoders: fixed pools of video and audio frame records, the parser of the
// device's per-frame header, and the callback that reports to the control.
#include "rtp_interface.h"

#include "media_records.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Codec kinds: MPEG-4 over RTSP, or MJPEG over the HTTP pulls.
constexpr uint16_t kCodecMpeg4Rtsp = 1;
constexpr uint16_t kCodecMjpegHttp = 2;

// Callback types and status values reported to the control.
// Types 4 and 5 carry a record (a packet VARIANT, a FrameIoStatus) that no
// producer delivers yet: the control dispatches them when given.
enum StreamReport : int {
    kReportRedraw = 0,
    kReportStatus = 2,
    kReportConnectionLost = 3,
    kReportPacket = 4,
    kReportIoStatus = 5
};
enum StreamStatus : int { kStatusPlaying = 1, kStatusClosed = 2, kStatusDescribeFailed = 3 };
using StreamCallback = void (*)(void* control, int type, int reserved1, int reserved2, int value);

// The I/O status items of a frame header.
struct FrameIoStatus {
    uint8_t digitalInput[2][2] = {};
    uint8_t digitalOutput[2][2] = {};
    uint8_t powerInput[2][2] = {};
    int videoLoss = 0;
    int networkFailure = 0;
};

struct VideoFrameRecord {
    static constexpr size_t kBufferSize = 800000;

    uint8_t frameType = 0; // low two bits of the header's picture code (MPEG-4)
    int totalSize = 0;
    int payloadSize = 0; // the decoder's bytes start at headerLength (MPEG-4) or 0 (JPEG)
    int headerLength = 0;
    int timeMs = 0;
    // Capture time of the per-frame header; 0 when the frame carried none.
    uint32_t captureSeconds = 0, captureMicroseconds = 0;
    int windowCount = 0; // configured motion windows copied
    tag_MotionWindowState windows[3] = {};
    FrameIoStatus io;
    std::vector<uint8_t> data = std::vector<uint8_t>(kBufferSize);

    const uint8_t* Payload() const { return data.data() + (totalSize == payloadSize ? 0 : headerLength); }
};

struct AudioFrameRecord {
    static constexpr size_t kBufferSize = 4096;

    int size = 0;
    int timeMs = 0;
    std::vector<uint8_t> data = std::vector<uint8_t>(kBufferSize);
};

// A fixed set of records on a free and a filled list.
template <typename Record>
class FramePool {
public:
    explicit FramePool(size_t count);
    // A free record, waiting at most timeoutMs; null when none came.
    Record* TakeFree(int timeoutMs) { return Take(free_, timeoutMs); }
    Record* TakeFilled(int timeoutMs) { return Take(filled_, timeoutMs); }
    void PutFilled(Record* r) { Put(filled_, r, false); }
    // A consumer that will use a record later puts it back at the head.
    void PutBackFilled(Record* r) { Put(filled_, r, true); }
    void Release(Record* r) { Put(free_, r, false); }
    size_t FilledCount();

private:
    Record* Take(std::deque<Record*>& list, int timeoutMs);
    void Put(std::deque<Record*>& list, Record* r, bool atHead);

    std::vector<std::unique_ptr<Record>> records_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Record*> free_, filled_;
};

class CStreamManager {
public:
    static constexpr size_t kVideoRecords = 30;
    static constexpr size_t kAudioRecords = 10;
    static constexpr int kFreeWaitMs = 100;
    static constexpr size_t kAudioPesHeader = 32;

    CStreamManager(void* control, uint16_t codecKind);
    CStreamManager(const CStreamManager&) = delete;
    CStreamManager& operator=(const CStreamManager&) = delete;

    void SetCallback(void* control, StreamCallback function);
    // Calls the callback (when set) with the type and value.
    void Report(int type, int value);
    bool HasCallback();

    // Producers: a frame that finds no free record within 100 ms is dropped.
    void PutVideoFrame(const uint8_t* data, uint32_t rtpTimestamp, unsigned size, int timeMs);
    void PutAudioFrame(const uint8_t* data, uint32_t rtpTimestamp, unsigned size, int timeMs);
    // Fills the record's header fields from its data; false when the header
    // does not fit in the frame.
    bool ParseFrameHeader(VideoFrameRecord& record, uint16_t codecKind);

    FramePool<VideoFrameRecord>& Video() { return video_; }
    FramePool<AudioFrameRecord>& Audio() { return audio_; }
    unsigned DroppedVideoFrames() const { return droppedVideo_; }
    unsigned DroppedAudioFrames() const { return droppedAudio_; }

    std::string DisplayText();
    void SetDisplayText(const std::string& text);

    uint16_t CodecKind() const { return codecKind_; }
    SignalRecord& Signals() { return signals_; }
    // Clears both signals; a new connection starts with neither.
    void ResetSignals();
    CEvent& AnswerEvent() { return answer_; }

    uint16_t httpPort = 0; // the device's web port (pulls and RTSP in HTTP)
    int TcpFlag() const { return tcpFlag_; }
    void SetTcpFlag(int on) { tcpFlag_ = on; }

private:
    uint16_t codecKind_;
    void* ownerControl_;
    FramePool<VideoFrameRecord> video_;
    FramePool<AudioFrameRecord> audio_;
    std::atomic<unsigned> droppedVideo_{0}, droppedAudio_{0};
    std::mutex callbackLock_;
    StreamCallback callback_ = nullptr;
    void* callbackControl_ = nullptr;
    std::mutex textLock_;
    std::string displayText_;
    SignalRecord signals_;
    CEvent answer_;
    std::atomic<int> tcpFlag_{0};
    uint32_t previousAudioPts_ = 0;
};
