#pragma once
// The capture object: owns the media data of the device. Its thread takes
// every encoded frame the codec chip delivers, gives video frames their
// 104-byte PES header with the private area, and stores each frame in its
// shared ring (video 2224, audio 2192) or, for snapshots, in the snapshot
// ring 1238. The codec lock 1299 is held for each frame, never across an
// unbounded wait.

#include "frame_header.h"
#include "frame_ring.h"
#include "frame_source.h"
#include "media_records.h"
#include "motion_mask.h"
#include "snapshot_ring.h"
#include "thread.h"

#include <cstdint>
#include <memory>

// The store values the capture thread reads and writes in place.
struct CaptureSettings {
    const char* quality = nullptr;          // video/quality
    const char* size = nullptr;             // video/size
    const char* modulation = nullptr;       // video/modulation
    const char* actualModulation = nullptr; // video/actualmodulation
    char* isEncodeStart = nullptr;          // additional/isencodestart
    char* motionEvents[3] = {};             // event/vmd01_01 .. vmd01_03
};

class ChannelSession0 : public Thread {
public:
    static constexpr unsigned kStreamTableSize = 256;

    // device: the codec device path; source: the device access (NULL: the
    // codec control library).
    ChannelSession0(const char* device, unsigned chip, FrameSource* source = nullptr);
    ~ChannelSession0() override;

    // Opens the device, attaches and resets the rings, starts the motion and
    // capture threads. 1, or -1 after printing the first failure.
    int Initial();
    void stop();

    // Values taken from the store when not set before Initial.
    void setSettings(const CaptureSettings& settings)
    {
        settings_ = settings;
        settingsSet_ = true;
    }

    tag_FrameBufferPtr* getStreamBuffer(unsigned id) { return &streams_[id % kStreamTableSize]; }
    uint16_t getStreamType(unsigned id) const { return streams_[id % kStreamTableSize].streamType; }
    // The ring's sequence counter and write index (0 for an id without a ring).
    uint32_t getStreamIndex(unsigned id) const;
    unsigned getStreamPosition(unsigned id) const;
    const char* getDeviceName() const { return device_.get(); }
    unsigned chip() const { return chip_; }

protected:
    int Execute(void* arg) override;

private:
    // One frame: fetch, store or drop. Returns when a frame was handled or
    // the waits ran out.
    void capturePass();
    bool acceptLength(const capture::ChipRecord& record);
    void storeSnapshot(const capture::ChipRecord& record, const timeval& passTime);
    void storeFrame(const capture::ChipRecord& record);
    void fillPrivateArea(uint8_t* pes, bool motionArrived);
    void bindSettings();

    std::unique_ptr<char[]> device_;
    unsigned chip_;
    std::unique_ptr<FrameSource> ownSource_;
    FrameSource* source_;
    bool deviceOpen_ = false;

    tag_FrameBufferPtr streams_[kStreamTableSize];
    std::unique_ptr<FrameRing> videoRing_;
    std::unique_ptr<FrameRing> audioRing_;
    std::unique_ptr<SnapshotRing> snapshots_;
    int codecLockSem_ = -1;
    tag_IOStatus* ioStatus_ = nullptr;
    uint8_t* motionSegment_ = nullptr;
    MotionMaskBlock motion_;
    bool motionStarted_ = false;

    CaptureSettings settings_;
    bool settingsSet_ = false;
    uint8_t motionInput_[media::kPrivateAreaSize] = {};
};
