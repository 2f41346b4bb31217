#pragma once
// A stream (presentation) with its tracks, the session-level SDP, and the two
// tracks of this device: MPEG-4 video (payload 96, MP4V-ES/90000) and G.711
// mu-law audio (payload 0, PCMU/8000/1).

#include "frame_ring.h"
#include "media_channel.h"
#include "mpeg4_config.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sys/time.h>
#include <vector>

class ClientThread;

class MediaSession {
public:
    virtual bool isMulticast() const = 0;
    virtual ~MediaSession() = default;
};

class ServerMediaSubsession;

class ServerMediaSession : public MediaSession {
public:
    static constexpr size_t kNameSize = 30;
    static constexpr size_t kSdpSize = 2048;

    // Adds the video track when stream 0xE0 is MPEG-4 and the audio track
    // when 0xC0 is audio, in that order.
    static ServerMediaSession* createNew(const char* name, const char* description, MediaChannel* channel,
                                         unsigned multicast);
    ~ServerMediaSession() override;

    bool isMulticast() const override { return multicast_ != 0; }
    const char* getStreamName() const { return name_; }
    MediaChannel* channel() const { return channel_; }

    void addMediaSubsession(ServerMediaSubsession* track);
    ServerMediaSubsession* getSubsession(const char* trackId) const;
    ServerMediaSubsession* getSubsessionAt(int n) const;
    int getSubsessionCount() const { return int(tracks_.size()); }

    // The SDP into out (terminated); its length.
    size_t generateSDP(char* out, size_t size);

private:
    ServerMediaSession(const char* name, const char* description, MediaChannel* channel, unsigned multicast);

    std::vector<std::unique_ptr<ServerMediaSubsession>> tracks_;
    char name_[kNameSize];
    char description_[kNameSize];
    MediaChannel* channel_;
    unsigned multicast_;
    timeval created_;
};

class ServerMediaSubsession {
public:
    ServerMediaSubsession(unsigned streamId, ServerMediaSession* stream, tag_FrameBufferPtr* ring, unsigned multicast,
                          const char* portKey, uint8_t payloadType);
    virtual ~ServerMediaSubsession() = default;

    // The media part of the SDP appended at out; its length.
    virtual size_t sdpLines(char* out, size_t size) = 0;
    virtual bool isVideoMedia() const = 0;
    // A new sender for this track; threaded: with its own thread (and copier).
    virtual ClientThread* createRTPClientThread(unsigned threaded) = 0;

    void setTrackID(int n);
    const char* getTrackID() const { return trackId_; }
    uint8_t getPayloadType() const { return payloadType_; }
    unsigned streamId() const { return streamId_; }
    tag_FrameBufferPtr* ring() const { return ring_; }
    ServerMediaSession* stream() const { return stream_; }
    bool isMulticast() const { return multicast_ != 0; }
    // The live multicast port of the track (0 for unicast), and RTCP = RTP + 1.
    uint16_t getRTPPortNum() const;
    uint16_t getRTCPPortNum() const { return uint16_t(getRTPPortNum() + 1); }
    // The live multicast group in network order (0 for unicast).
    unsigned getIPAddress() const;

protected:
    // "c=" address text: the group, or 0.0.0.0 for unicast.
    void addressText(char* out, size_t size) const;

private:
    unsigned streamId_;
    ServerMediaSession* stream_;
    tag_FrameBufferPtr* ring_;
    unsigned multicast_;
    const char* portKey_; // multicast/videoport or audioport
    uint8_t payloadType_;
    char trackId_[16];
};

class MPEG4VideoSubsession : public ServerMediaSubsession {
public:
    MPEG4VideoSubsession(ServerMediaSession* stream, tag_FrameBufferPtr* ring, unsigned multicast);

    size_t sdpLines(char* out, size_t size) override;
    bool isVideoMedia() const override { return true; }
    ClientThread* createRTPClientThread(unsigned threaded) override;

    // Finds the configuration in the newest key frame of the ring, asking the
    // encoder for one and waiting at most waitMs when none is there. Keeps
    // the last configuration found when none comes in time. One at a time.
    void getConfig(int waitMs);
    void configText(char* out, size_t size);
    uint8_t profileLevel();

    static constexpr int kConfigWaitMs = 2000;

private:
    bool searchRing(Mpeg4Config& found);

    std::mutex configLock_;
    Mpeg4Config config_;
    bool haveConfig_ = false;
};

class PCMAudioSubsession : public ServerMediaSubsession {
public:
    PCMAudioSubsession(ServerMediaSession* stream, tag_FrameBufferPtr* ring, unsigned multicast);

    size_t sdpLines(char* out, size_t size) override;
    bool isVideoMedia() const override { return false; }
    ClientThread* createRTPClientThread(unsigned threaded) override;
};
