#pragma once
// One RTSP/1.0 conversation with the device: DESCRIBE, SETUP, PLAY, OPTIONS
// and TEARDOWN with Basic or Digest authorization, optionally tunnelled in
// two HTTP connections to the device's web port. Replies are read on the
// calling thread; requests from several threads are serialised.
#include "authenticator.h"
#include "task_loop.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class CMediaSession;
class CMediaSubsession;

class CRtspClient {
public:
    // What a SETUP reply's Transport line says about where the media come from.
    struct TransportFields {
        std::string source;                          // the sender's address text, empty when not named
        uint16_t serverPort = 0;                     // host order; 0 when not named
        uint8_t rtpChannel = 255, rtcpChannel = 255; // 255 when not interleaved
    };

    static constexpr size_t kResponseBufferSize = 20000;
    static constexpr int kRedirectLimit = 5;
    static constexpr int kReplyTimeoutMs = 10000;
    static constexpr int kBodyReadTimeoutMs = 5000;
    static constexpr uint16_t kDefaultRtspPort = 554;

    CRtspClient(CUsageEnvironment& env, const char* applicationName, uint16_t tunnelPort);
    ~CRtspClient();
    CRtspClient(const CRtspClient&) = delete;
    CRtspClient& operator=(const CRtspClient&) = delete;

    // The SDP of url into sdp; false on any failure. Credentials are sent only
    // once the device has asked for them with a 401.
    bool DescribeUrl(const std::string& url, const Authenticator* authenticator, std::string& sdp);
    bool DescribeWithPassword(const std::string& url, const char* userName, const char* password, std::string& sdp);
    // The reply's "Public:" value; false when there is none or the reply is
    // left to the interleaved reader (media over the RTSP connection).
    bool SendOptions(const std::string& url, std::string* publicValue);
    bool SetupSubsession(CMediaSubsession& subsession, bool streamOutgoing, bool streamUsingTcp);
    bool PlaySession(CMediaSession& session, double start, double end, float scale);
    bool TeardownSession(CMediaSession& session);

    void SetTcpStreaming(bool on) { tcpStreaming_ = on; }
    bool TcpStreaming() const { return tcpStreaming_; }
    sock_t InputSocket() const { return inputSocket_; }
    uint32_t ServerAddress() const { return serverAddress_; }
    const std::string& UserAgentLine() const { return userAgent_; }
    const std::string& SessionId() const { return lastSessionId_; }
    // True once the device closed the connection (or it failed): the session is gone.
    bool ConnectionClosed() const { return closed_; }

    // URL pieces: host address (network order), port (host order), suffix.
    static bool ParseRtspUrl(const std::string& url, uint32_t& address, uint16_t& port, std::string& suffix);
    static bool ParseUrlUserPassword(const std::string& url, std::string& user, std::string& password);
    // The Authorization line for a request, empty without a challenge answered.
    static std::string BuildAuthorization(const Authenticator* authenticator, const char* method,
                                          const std::string& uri);
    // Realm and nonce of a 401's WWW-Authenticate line into the authenticator.
    static bool HandleAuthFailure(unsigned status, const std::vector<std::string>& lines, Authenticator* authenticator);
    // A "Transport:" line (any case) into fields; false when it names neither a
    // server port nor an interleaved pair.
    static bool ParseTransport(const std::string& line, TransportFields& fields);
    // Splits a reply header into lines (ends: CR, LF or CR LF).
    static std::vector<std::string> SplitLines(const std::string& text);

private:
    bool DescribeLocked(const std::string& url, const Authenticator* authenticator, std::string& sdp, int hops);
    // A blocking TCP connection to address (network order) at port (host order).
    static sock_t ConnectToServer(uint32_t address, uint16_t port);
    bool OpenConnection(const std::string& url);
    bool SetupHttpTunnel(std::string suffix);
    bool SendRequest(const std::string& text, bool encodeIfTunnelled = true);
    // Reads one reply; status its code; false on failure or (require200) another code.
    bool GetResponse(bool require200, unsigned& status, std::vector<std::string>& lines);
    bool ReadResponse();
    void Reset();
    std::string Authorization(const char* method, const std::string& uri) const;

    CUsageEnvironment& env_;
    uint16_t tunnelPort_;
    std::string userAgent_;
    sock_t inputSocket_ = kNoSocket;
    sock_t outputSocket_ = kNoSocket;
    uint32_t serverAddress_ = 0;
    std::string baseUrl_;
    Authenticator authenticator_;
    uint8_t interleavedChannel_ = 0;
    std::string lastSessionId_;
    std::string response_; // the last reply's header (and body read with it)
    std::atomic<bool> tcpStreaming_{false};
    std::atomic<bool> closed_{false};
    std::recursive_mutex requestLock_;
};
