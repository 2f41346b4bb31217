#pragma once
// What the streaming side needs of a capture object: its stream table (the
// rings of the PES stream ids), its device name, the encoder's key-frame
// request, and the stream sessions registered on it, which it owns.

#include "buffer_info_dup.h"
#include "frame_ring.h"

#include <cstdint>
#include <memory>
#include <vector>

class ServerMediaSession;

class MediaChannel {
public:
    MediaChannel();
    virtual ~MediaChannel();
    MediaChannel(const MediaChannel&) = delete;
    MediaChannel& operator=(const MediaChannel&) = delete;

    // The stream table row of a PES stream id.
    virtual tag_FrameBufferPtr* getStreamBuffer(unsigned id) = 0;
    virtual const char* getDeviceName() const = 0;
    // May be null: the encoder then makes key frames only on its own schedule.
    virtual BufferInfoDup::KeyFrameRequest keyFrameRequest() const = 0;
    // Stops the capture thread.
    virtual void stopCapture() = 0;

    // True when the id has a ring of that stream type.
    bool hasStream(unsigned id, uint16_t streamType);

    void addServerMediaSession(ServerMediaSession* session);
    // The registered stream whose name equals name exactly, or null.
    ServerMediaSession* getMediaSession(const char* name) const;

private:
    std::vector<std::unique_ptr<ServerMediaSession>> sessions_;
};
