#pragma once
// The SDP description of a stream as a media session with one subsession per
// media line, and the set-up of each subsession's RTP reception.
#include "group_socket.h"

#include <memory>
#include <string>

class CUsageEnvironment;
class CStreamManager;
class CMultiFramedRtpSource;
class CFrameSink;
class CMediaSession;

// "a=fmtp:" parameters of a subsession.
struct FormatParameters {
    unsigned auxiliaryDataSizeLength = 0, constantDuration = 0, constantSize = 0, crc = 0, ctsDeltaLength = 0,
             deInterleaveBufferSize = 0, dtsDeltaLength = 0, indexDeltaLength = 0, indexLength = 0, interleaving = 0,
             maxDisplacement = 0, objectType = 0, octetAlign = 0, profileLevelId = 0, robustSorting = 0, sizeLength = 0,
             streamStateIndication = 0, streamType = 0;
    bool cpresent = false, randomAccessIndication = false;
    std::string config, mode, spropParameterSets;
};

class CMediaSubsession {
public:
    CMediaSubsession(CMediaSession& parent);
    ~CMediaSubsession();
    CMediaSubsession(const CMediaSubsession&) = delete;
    CMediaSubsession& operator=(const CMediaSubsession&) = delete;

    // Opens the RTP socket and creates the source for the codec; true when a
    // source exists afterwards.
    bool Initiate(CUsageEnvironment& env, CStreamManager& manager);
    bool SetClientPortNum(uint16_t port);
    void CopyConnectionInfo(const ConnectionInfo& sessionInfo);
    uint32_t ConnectionEndpointAddress() const;
    // After a UDP SETUP: RTP goes to (and comes from) the endpoint address, or
    // the RTSP server's address when the SDP named none.
    void SetDestinations(uint32_t defaultAddressNet);

    const std::string& MediumName() const { return medium_; }
    const std::string& CodecName() const { return codec_; }
    const std::string& ProtocolName() const { return protocol_; }
    const std::string& ControlPath() const { return control_; }
    const std::string& SavedSdp() const { return savedSdp_; }
    unsigned RtpPayloadFormat() const { return payloadFormat_; }
    unsigned TimestampFrequency() const { return frequency_; }
    unsigned NumChannels() const { return channels_; }
    uint16_t ClientPortNum() const { return clientPort_; }
    float PlayEndTime() const { return playEndTime_; }
    int FrameRate() const { return frameRate_; }
    uint16_t VideoWidth() const { return width_; }
    uint16_t VideoHeight() const { return height_; }
    const FormatParameters& Fmtp() const { return fmtp_; }
    ConnectionInfo& Connection() { return connection_; }
    const ConnectionInfo& Connection() const { return connection_; }
    CMediaSession& Parent() { return parent_; }
    CMultiFramedRtpSource* RtpSource() const { return source_.get(); }
    CGroupSocket* RtpSocket() const { return socket_.get(); }

    // Filled from the SETUP reply.
    std::string sessionId;
    std::string serverAddress;
    uint16_t serverPort = 0; // host order
    uint8_t rtpChannel = 255, rtcpChannel = 255;
    std::unique_ptr<CFrameSink> sink;

private:
    friend class CMediaSession;
    bool ParseAttribute(const std::string& line);
    void ApplyStaticPayloadDefaults(bool& known);

    CMediaSession& parent_;
    ConnectionInfo connection_;
    std::string endpointName_; // own "c=" address, else the session's
    bool ownEndpoint_ = false;
    uint16_t clientPort_ = 0;
    unsigned payloadFormat_ = 255;
    std::string savedSdp_, medium_, codec_, protocol_, control_;
    unsigned frequency_ = 0, channels_ = 1;
    float playEndTime_ = 0;
    uint32_t sourceFilter_ = 0;
    FormatParameters fmtp_;
    uint16_t width_ = 0, height_ = 0;
    int frameRate_ = 0;
    int slap_[2] = {0, 0};
    std::unique_ptr<CGroupSocket> socket_;
    std::unique_ptr<CMultiFramedRtpSource> source_;
};

class CMediaSession {
public:
    // Nothing when the text is not a valid description.
    static std::unique_ptr<CMediaSession> CreateNew(CUsageEnvironment& env, const char* sdp);
    ~CMediaSession();

    CUsageEnvironment& Env() { return env_; }
    ConnectionInfo& Connection() { return connection_; }
    const std::string& ConnectionEndpointName() const { return endpointName_; }
    float MaxPlayEndTime() const { return maxPlayEndTime_; }
    const std::string& MediaSessionType() const { return type_; }
    uint32_t SourceFilter() const { return sourceFilter_; }
    float scale = 1.0f;

    size_t SubsessionCount() const { return subsessions_.size(); }
    CMediaSubsession& Subsession(size_t i) { return *subsessions_[i]; }

private:
    friend class CMediaSubsession;
    explicit CMediaSession(CUsageEnvironment& env) : env_(env) {}
    bool Parse(const char* sdp);
    bool ParseSessionLine(const std::string& line);

    CUsageEnvironment& env_;
    ConnectionInfo connection_;
    std::string endpointName_;
    float maxPlayEndTime_ = 0;
    uint32_t sourceFilter_ = 0;
    std::string type_;
    std::vector<std::unique_ptr<CMediaSubsession>> subsessions_;
};
