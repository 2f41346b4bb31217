#pragma once
// RTP reception of one subsession: packets from its UDP socket or from the
// interleaved RTSP connection, put in order, assembled into frames and handed
// to the sink that asked for them. Used on the event-loop thread only.
#include "reordering_buffer.h"
#include "rtp_interface.h"

#include <cstdint>
#include <string>

class CUsageEnvironment;
class CStreamManager;

constexpr uint8_t kPayloadMpeg4 = 96;
constexpr uint8_t kPayloadPcmu = 0;

// Tick counts and RTP timestamps of the first video and audio packets.
struct FirstPacketStamps {
    int videoFlag = 1, audioFlag = 1;
    uint32_t videoTick = 0, videoTimestamp = 0;
    uint32_t audioTick = 0, audioTimestamp = 0;
};

using AfterGettingFunc = void (*)(void* clientData, unsigned frameSize, unsigned truncatedBytes, uint32_t rtpTimestamp,
                                  const FirstPacketStamps& stamps, uint8_t payloadType);

class CFramedSource {
public:
    explicit CFramedSource(CUsageEnvironment& env) : env_(env) {}
    virtual ~CFramedSource() = default;
    CFramedSource(const CFramedSource&) = delete;
    CFramedSource& operator=(const CFramedSource&) = delete;

    // Asks for the next frame into to[0..maxSize); false when a request is
    // still outstanding.
    bool GetNextFrame(uint8_t* to, unsigned maxSize, AfterGettingFunc afterGetting, void* clientData);
    void StopGettingFrames();
    bool IsAwaitingData() const { return awaitingData_; }
    CUsageEnvironment& Env() { return env_; }
    virtual const char* MimeType() const = 0;

protected:
    virtual void DoGetNextFrame() = 0;
    virtual void DoStopGettingFrames() {}
    void AfterGetting(uint32_t rtpTimestamp, uint8_t payloadType);

    CUsageEnvironment& env_;
    uint8_t* to_ = nullptr;
    unsigned maxSize_ = 0;
    unsigned frameSize_ = 0;
    unsigned truncatedBytes_ = 0;
    FirstPacketStamps stamps_;

private:
    AfterGettingFunc afterGetting_ = nullptr;
    void* afterGettingData_ = nullptr;
    bool awaitingData_ = false;
};

class CRtpSource : public CFramedSource {
public:
    CRtpSource(CUsageEnvironment& env, CGroupSocket& socket, uint8_t payloadFormat, unsigned frequency)
        : CFramedSource(env),
          interface_(*this, socket),
          payloadFormat_(payloadFormat),
          frequency_(frequency)
    {
    }
    CRtpInterface& Interface() { return interface_; }
    uint8_t PayloadFormat() const { return payloadFormat_; }
    unsigned TimestampFrequency() const { return frequency_; }
    // The event-loop handler: reads one packet (client data: the source).
    static void NetworkReadHandler(void* source, int mask);

protected:
    virtual void NetworkRead() = 0;
    CRtpInterface interface_;
    uint8_t payloadFormat_;
    unsigned frequency_;
};

class CMultiFramedRtpSource : public CRtpSource {
public:
    CMultiFramedRtpSource(CUsageEnvironment& env, CGroupSocket& socket, uint8_t payloadFormat, unsigned frequency,
                          CStreamManager& manager);
    ~CMultiFramedRtpSource() override;

    void SetReorderingThreshold(unsigned microseconds) { reordering_.SetThresholdTime(microseconds); }

    // Feeds one RTP packet in, received at nowMs on the tick clock.
    void PacketArrived(const uint8_t* data, size_t size, uint32_t nowMs);

protected:
    // Sets whether the packet begins and completes a frame; the special
    // header's size is skipped.
    virtual size_t ProcessSpecialHeader(const CBufferedPacket& packet, bool& begins, bool& completes) = 0;
    void DoGetNextFrame() override;
    void DoStopGettingFrames() override;

    void NetworkRead() override;

private:
    void DoDelivery(uint32_t nowMs);

    CStreamManager& manager_;
    CReorderingBuffer reordering_;
    std::vector<uint8_t> readBuffer_;
    bool beginsFrame_ = true, completesFrame_ = true;
    // A frame whose start was not received is never delivered: reception
    // starts as after a loss.
    bool lossInFragmentedFrame_ = true;
    bool needDelivery_ = false;
    bool delivering_ = false;
    bool readingStarted_ = false;
    uint8_t* savedTo_ = nullptr;
    unsigned savedMaxSize_ = 0;
};

class CMpeg4VideoRtpSource : public CMultiFramedRtpSource {
public:
    using CMultiFramedRtpSource::CMultiFramedRtpSource;
    const char* MimeType() const override { return "video/MP4V-ES"; }

protected:
    size_t ProcessSpecialHeader(const CBufferedPacket& packet, bool& begins, bool& completes) override;
};

class CSimpleRtpSource : public CMultiFramedRtpSource {
public:
    CSimpleRtpSource(CUsageEnvironment& env, CGroupSocket& socket, uint8_t payloadFormat, unsigned frequency,
                     const char* mimeType, CStreamManager& manager)
        : CMultiFramedRtpSource(env, socket, payloadFormat, frequency, manager),
          mimeType_(mimeType != nullptr && *mimeType != '\0' ? mimeType : "application/OCTET-STREAM")
    {
    }
    const char* MimeType() const override { return mimeType_.c_str(); }

protected:
    size_t ProcessSpecialHeader(const CBufferedPacket&, bool& begins, bool& completes) override
    {
        begins = completes = true;
        return 0;
    }

private:
    std::string mimeType_;
};
