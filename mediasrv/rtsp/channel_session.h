#pragma once
// mediasrv's capture object: the capture thread and its rings
// (ChannelSession0) with the stream sessions registered on it, the unicast
// and the multicast stream named by the lower-cased access names.

#include "channel_session0.h"
#include "codec_frame_source.h"
#include "media_channel.h"

class RTSPServer;

class ChannelSession : public ChannelSession0, public MediaChannel {
public:
    static constexpr size_t kStreamNameSize = 104;

    // source: the codec device access (null: the codec control library);
    // keyFrameRequest: the encoder's key-frame request for the copiers.
    static ChannelSession* createNew(RTSPServer* server, const char* device, unsigned chip,
                                     FrameSource* source = nullptr,
                                     BufferInfoDup::KeyFrameRequest keyFrameRequest = requestEncoderKeyFrame);
    ~ChannelSession() override;

    // The capture set-up, then the two stream sessions. 1, or -1.
    int Initial();

    tag_FrameBufferPtr* getStreamBuffer(unsigned id) override { return ChannelSession0::getStreamBuffer(id); }
    const char* getDeviceName() const override { return ChannelSession0::getDeviceName(); }
    BufferInfoDup::KeyFrameRequest keyFrameRequest() const override { return keyFrameRequest_; }
    void stopCapture() override { ChannelSession0::stop(); }

    RTSPServer* server() const { return server_; }

private:
    ChannelSession(RTSPServer* server, const char* device, unsigned chip, FrameSource* source,
                   BufferInfoDup::KeyFrameRequest keyFrameRequest);

    RTSPServer* server_;
    BufferInfoDup::KeyFrameRequest keyFrameRequest_;
};
