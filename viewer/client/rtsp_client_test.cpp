#include "base64_text.h"
#include "client_test_support.h"
#include "media_session.h"
#include "rtp_source.h"
#include "rtsp_client.h"
#include "stream_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

namespace {

using clienttest::Loopback;
using clienttest::ScriptedServer;

const char kSdp[] = "v=0\r\ns=CH1 Unicast Stream\r\nt=0 0\r\na=control:*\r\n"
                    "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:track0\r\n"
                    "m=audio 0 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:0 PCMU/8000/1\r\na=control:track1\r\n";

std::string describeReply(const std::string& sdp = kSdp)
{
    return "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/sdp\r\nContent-Length: " +
        std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

const char kChallenge[] =
    "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n"
    "WWW-Authenticate: Digest realm=\"Q8-00042\", nonce=\"0df1f4f191e8522d75102a65d1f5b8f6\"\r\n\r\n";
const char kOk[] = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";

int cseq(const std::string& request)
{
    size_t at = request.find("\r\nCSeq: ");
    return at == std::string::npos ? -1 : std::atoi(request.c_str() + at + 8);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RtspClient : public ::testing::Test {
protected:
    CTaskLoop loop_;
    CUsageEnvironment env_{loop_};
    CStreamManager manager_{nullptr, kCodecMpeg4Rtsp};
};

TEST_F(RtspClient, AnswersTheChallengeWithDigestOnEveryLaterRequest)
{
    ScriptedServer server({kChallenge, describeReply(),
                           "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 12345678;timeout=60\r\n"
                           "Transport: RTP/AVP;unicast;client_port=1-2;server_port=6970-6971;source=127.0.0.1\r\n\r\n",
                           "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 12345678\r\n"
                           "Transport: RTP/AVP;unicast;;server_port=6972-6973\r\n\r\n",
                           kOk, kOk});
    CRtspClient client(env_, nullptr, 0);
    std::string sdp;
    ASSERT_TRUE(client.DescribeWithPassword(server.url(), "admin", "Adm1nPass", sdp));
    EXPECT_EQ(sdp, kSdp);
    std::unique_ptr<CMediaSession> session = CMediaSession::CreateNew(env_, sdp.c_str());
    ASSERT_TRUE(session);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(session->Subsession(i).Initiate(env_, manager_));
        ASSERT_TRUE(client.SetupSubsession(session->Subsession(i), false, false));
    }
    EXPECT_EQ(session->Subsession(0).sessionId, "12345678");
    EXPECT_EQ(session->Subsession(0).serverPort, 6970);
    EXPECT_EQ(session->Subsession(1).serverPort, 6972);
    EXPECT_EQ(session->Subsession(0).RtpSocket()->DestinationAddress(), Loopback());
    ASSERT_TRUE(client.PlaySession(*session, 0, -1, 1.0f));
    ASSERT_TRUE(client.TeardownSession(*session));

    const std::vector<std::string> r = server.requests();
    ASSERT_EQ(r.size(), 6u);
    const std::string url = server.url();
    EXPECT_EQ(r[0].rfind("DESCRIBE " + url + " RTSP/1.0\r\n", 0), 0u);
    EXPECT_FALSE(has(r[0], "Authorization")) << "credentials before the challenge";
    const std::string digest = "Authorization: Digest username=\"admin\", realm=\"Q8-00042\", "
                               "nonce=\"0df1f4f191e8522d75102a65d1f5b8f6\", uri=\"" +
        url + "\", response=\"";
    const char* first[] = {"DESCRIBE ", "DESCRIBE ", "SETUP ", "SETUP ", "PLAY ", "TEARDOWN "};
    for (size_t i = 1; i < r.size(); ++i) {
        SCOPED_TRACE(r[i]);
        EXPECT_EQ(r[i].rfind(first[i], 0), 0u);
        EXPECT_TRUE(has(r[i], digest));
        EXPECT_TRUE(has(r[i], "\r\nUser-Agent: Nuvra Stream Media1.0.1\r\n"));
        EXPECT_GT(cseq(r[i]), cseq(r[i - 1]));
    }
    EXPECT_EQ(r[2].rfind("SETUP " + url + "/track0 RTSP/1.0\r\n", 0), 0u);
    EXPECT_TRUE(has(r[2], "Transport: RTP/AVP;unicast;client_port="));
    EXPECT_FALSE(has(r[2], "Session:"));
    EXPECT_TRUE(has(r[3], "Session: 12345678\r\n"));
    EXPECT_TRUE(has(r[4], "Session: 12345678\r\nRange: npt=0.000-\r\n"));
    EXPECT_TRUE(has(r[5], "Session: 12345678\r\n"));
}

TEST_F(RtspClient, InterleavedTracksTakeChannelPairsInTurn)
{
    const std::string setup = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: 77\r\nTransport: RTP/AVP/TCP;interleaved=";
    // The device writes the pair last; other servers add fields after it.
    ScriptedServer server(
        {describeReply(), setup + "0-1\r\n\r\n", setup + "2-3;ssrc=1F2E3D4C;mode=\"PLAY\"\r\n\r\n", kOk});
    CRtspClient client(env_, nullptr, 0);
    std::string sdp;
    ASSERT_TRUE(client.DescribeWithPassword(server.url(), "", "", sdp));
    std::unique_ptr<CMediaSession> session = CMediaSession::CreateNew(env_, sdp.c_str());
    ASSERT_TRUE(session);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(session->Subsession(i).Initiate(env_, manager_));
        ASSERT_TRUE(client.SetupSubsession(session->Subsession(i), false, true));
        EXPECT_EQ(session->Subsession(i).rtpChannel, 2 * i);
        EXPECT_TRUE(session->Subsession(i).RtpSource()->Interface().UsingTcp());
    }
    ASSERT_TRUE(client.PlaySession(*session, 0, -1, 1.0f));
    const std::vector<std::string> r = server.requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_TRUE(has(r[1], "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    EXPECT_TRUE(has(r[2], "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"));
    for (const std::string& request : r)
        EXPECT_FALSE(has(request, "Authorization")) << request;
}

TEST_F(RtspClient, FollowsARedirectWithoutCredentialsAndCapsTheChain)
{
    ScriptedServer target({describeReply()});
    ScriptedServer redirect({"RTSP/1.0 302 Moved\r\nCSeq: 1\r\nLocation: " + target.url("/live") + "\r\n\r\n"});
    CRtspClient client(env_, nullptr, 0);
    std::string sdp;
    ASSERT_TRUE(client.DescribeWithPassword(redirect.url(), "admin", "Adm1nPass", sdp));
    EXPECT_EQ(sdp, kSdp);
    ASSERT_EQ(target.requests().size(), 1u);
    EXPECT_EQ(target.requests()[0].rfind("DESCRIBE " + target.url("/live") + " RTSP/1.0\r\n", 0), 0u);
    EXPECT_FALSE(has(target.requests()[0], "Authorization"));

    ScriptedServer circular(std::vector<std::string>(10, "RTSP/1.0 301 Moved\r\nCSeq: 1\r\nLocation: <self>\r\n\r\n"));
    CRtspClient looping(env_, nullptr, 0);
    EXPECT_FALSE(looping.DescribeUrl(circular.url(), nullptr, sdp));
    EXPECT_EQ(circular.requests().size(), size_t(CRtspClient::kRedirectLimit + 1));
}

TEST_F(RtspClient, RefusesRepliesThatBreakTheirBounds)
{
    const struct {
        const char* name;
        std::string reply;
        size_t requests; // DESCRIBEs the client sent
    } cases[] = {
        {"header without end", "RTSP/1.0 200 OK\r\n" + std::string(CRtspClient::kResponseBufferSize, 'x'), 1},
        {"body larger than the buffer", "RTSP/1.0 200 OK\r\nContent-Length: 30000\r\n\r\n" + std::string(30000, 'v'),
         1},
        {"negative length", "RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nv=0\r\n", 1},
        {"body cut short", "RTSP/1.0 200 OK\r\nContent-Length: 500\r\n\r\nv=0\r\n", 1},
        {"not found", "RTSP/1.0 404 Not Found\r\n\r\n", 1},
        {"no status", "hello\r\n\r\n", 1},
        {"401 without a challenge", "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n", 1},
        {"challenge too long",
         "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"" + std::string(300, 'r') +
             "\", nonce=\"n\"\r\n\r\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({c.reply, c.reply});
        CRtspClient client(env_, nullptr, 0);
        std::string sdp = "untouched";
        // "body cut short" and "negative length" end with the server closing.
        bool ok = client.DescribeWithPassword(server.url(), "admin", "pw", sdp);
        if (std::string(c.name) == "negative length") {
            EXPECT_TRUE(ok); // no length: the body is what came with the header
            EXPECT_EQ(sdp, "");
        } else {
            EXPECT_FALSE(ok);
        }
        EXPECT_EQ(server.requests().size(), c.requests);
    }
}

TEST_F(RtspClient, EveryReplyHasADeadline)
{
    ScriptedServer server({"<silent>"});
    CRtspClient client(env_, nullptr, 0);
    std::string sdp;
    const uint32_t start = TickCountMs();
    EXPECT_FALSE(client.DescribeUrl(server.url(), nullptr, sdp));
    const uint32_t took = TickCountMs() - start;
    EXPECT_GE(took + 100, uint32_t(CRtspClient::kReplyTimeoutMs));
    EXPECT_LT(took, uint32_t(CRtspClient::kReplyTimeoutMs) + 5000);
}

TEST(RtspTransport, TakesEachFieldWhereverTheServerPutsIt)
{
    const struct {
        const char* line;
        bool counts;
        const char* source;
        uint16_t serverPort;
        uint8_t rtpChannel, rtcpChannel;
    } cases[] = {
        // The device's orders.
        {"Transport: RTP/AVP/TCP;unicast;interleaved=2-3", true, "", 0, 2, 3},
        {"Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971;source=127.0.0.1", true, "127.0.0.1",
         6970, 255, 255},
        // gst-rtsp-server's orders.
        {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=5B1C3A2E;mode=\"PLAY\"", true, "", 0, 0, 1},
        {"Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971;ssrc=1A2B3C4D;mode=\"PLAY\"", true, "",
         6970, 255, 255},
        {"Transport: RTP/AVP;multicast;destination=239.1.2.3;ttl=16;port=5000-5001;source=10.0.0.2;"
         "server_port=6970-6971;mode=\"PLAY\"",
         true, "10.0.0.2", 6970, 255, 255},
        // Fields after the pair, empty fields, another letter case.
        {"Transport: RTP/AVP/TCP;interleaved=4-5;source=10.0.0.2;;ssrc=00000001", true, "10.0.0.2", 0, 4, 5},
        {"TRANSPORT: RTP/AVP/TCP;;interleaved=6-7;;", true, "", 0, 6, 7},
        // Neither a server port nor a whole pair.
        {"Transport: RTP/AVP/TCP;unicast;interleaved=0;mode=\"PLAY\"", false, "", 0, 255, 255},
        {"Transport: RTP/AVP/TCP;unicast;interleaved=300-301", false, "", 0, 255, 255},
        {"Transport: RTP/AVP;unicast;source=10.0.0.2;ssrc=1", false, "10.0.0.2", 0, 255, 255},
        {"Session: 12345678;timeout=60", false, "", 0, 255, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CRtspClient::TransportFields fields;
        EXPECT_EQ(CRtspClient::ParseTransport(c.line, fields), c.counts);
        EXPECT_EQ(fields.source, c.source);
        EXPECT_EQ(fields.serverPort, c.serverPort);
        EXPECT_EQ(fields.rtpChannel, c.rtpChannel);
        EXPECT_EQ(fields.rtcpChannel, c.rtcpChannel);
    }
}

TEST(RtspUrl, ParsesHostPortAndSuffix)
{
    const struct {
        const char* url;
        bool ok;
        uint16_t port;
        const char* suffix;
    } cases[] = {
        {"rtsp://127.0.0.1/live", true, 554, "/live"},
        {"RTSP://127.0.0.1:8554", true, 8554, ""},
        {"rtsp://admin:pw@127.0.0.1:8554/udpstream", true, 8554, "/udpstream"},
        {"rtsp://127.0.0.1:65535/a/b", true, 65535, "/a/b"},
        {"rtsp://127.0.0.1:0/live", false, 0, ""},
        {"rtsp://127.0.0.1:70000/live", false, 0, ""},
        {"rtsp://127.0.0.1:99999999999999999999/live", false, 0, ""},
        {"rtsp://127.0.0.1:/live", false, 0, ""},
        {"http://127.0.0.1/live", false, 0, ""},
        {"rtsp://", false, 0, ""},
    };
    for (const auto& c : cases) {
        uint32_t address = 0;
        uint16_t port = 0;
        std::string suffix;
        EXPECT_EQ(CRtspClient::ParseRtspUrl(c.url, address, port, suffix), c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(address, Loopback()) << c.url;
            EXPECT_EQ(port, c.port) << c.url;
            EXPECT_EQ(suffix, c.suffix) << c.url;
        }
    }
    uint32_t address;
    uint16_t port;
    std::string suffix;
    EXPECT_FALSE(CRtspClient::ParseRtspUrl("rtsp://" + std::string(100, 'h') + "/x", address, port, suffix));

    const struct {
        const char* url;
        bool ok;
        const char* user;
        const char* password;
    } credentials[] = {
        {"rtsp://admin:pw@host/x", true, "admin", "pw"},
        {"rtsp://admin@host/x", true, "admin", ""},
        {"rtsp://admin:p:w@host", true, "admin", "p:w"},
        {"rtsp://host/x@y", false, "", ""},
        {"rtsp://host/x", false, "", ""},
    };
    for (const auto& c : credentials) {
        std::string user, password;
        EXPECT_EQ(CRtspClient::ParseUrlUserPassword(c.url, user, password), c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(user, c.user) << c.url;
            EXPECT_EQ(password, c.password) << c.url;
        }
    }
}

TEST(RtspAuthorization, DigestVectorsAndNothingBeforeAChallenge)
{
    const struct {
        const char* user;
        const char* password;
        const char* realm;
        const char* nonce;
        const char* method;
        const char* uri;
        const char* line;
    } cases[] = {
        {"admin", "Adm1nPass", "Q8-00042", "0df1f4f191e8522d75102a65d1f5b8f6", "DESCRIBE",
         "rtsp://192.0.2.10/udpstream",
         "Authorization: Digest username=\"admin\", realm=\"Q8-00042\", nonce=\"0df1f4f191e8522d75102a65d1f5b8f6\", "
         "uri=\"rtsp://192.0.2.10/udpstream\", response=\"10e9f68f3460567bd737540b192b0e4b\"\r\n"},
        {"admin", "Adm1nPass", "Q8-00042", "0df1f4f191e8522d75102a65d1f5b8f6", "PLAY", "rtsp://192.0.2.10/udpstream",
         "Authorization: Digest username=\"admin\", realm=\"Q8-00042\", nonce=\"0df1f4f191e8522d75102a65d1f5b8f6\", "
         "uri=\"rtsp://192.0.2.10/udpstream\", response=\"4a28ae4f44440c2a64e6e110dd2e8e81\"\r\n"},
        {"Mufasa", "Circle Of Life", "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "GET",
         "/dir/index.html",
         "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
         "response=\"670fd8c2df070c60b045671b8b24ff02\"\r\n"},
        {"", "", "r", "n", "SETUP", "u",
         "Authorization: Digest username=\"\", realm=\"r\", nonce=\"n\", uri=\"u\", "
         "response=\"e272c3d9c8d4cbff8c624b1749ecdae4\"\r\n"},
        {"admin", "Adm1nPass", "Basic realm", nullptr, "DESCRIBE", "rtsp://x/",
         "Authorization: Basic YWRtaW46QWRtMW5QYXNz\r\n"},
        {"", "", "r", nullptr, "DESCRIBE", "rtsp://x/", "Authorization: Basic Og==\r\n"},
        {"admin", "Adm1nPass", nullptr, nullptr, "DESCRIBE", "rtsp://x/", ""}, // not asked yet
    };
    for (const auto& c : cases) {
        Authenticator a;
        a.setUsernameAndPassword(c.user, c.password, 0);
        if (c.realm != nullptr)
            a.setRealmAndNonce(c.realm, c.nonce);
        EXPECT_EQ(CRtspClient::BuildAuthorization(&a, c.method, c.uri), c.line);
    }
    EXPECT_EQ(CRtspClient::BuildAuthorization(nullptr, "DESCRIBE", "u"), "");
}

TEST(RtspAuthorization, TakesRealmAndNonceFromTheFirstUsableChallenge)
{
    const struct {
        const char* name;
        unsigned status;
        std::vector<std::string> lines;
        bool taken;
        const char* realm;
        const char* nonce;
    } cases[] = {
        {"digest",
         401,
         {"RTSP/1.0 401 Unauthorized", "WWW-Authenticate: Digest realm=\"R\", nonce=\"N\""},
         true,
         "R",
         "N"},
        {"basic", 401, {"RTSP/1.0 401 Unauthorized", "WWW-Authenticate: Basic realm=\"R\""}, true, "R", nullptr},
        {"digest without nonce, then basic",
         401,
         {"x", "WWW-Authenticate: Digest realm=\"R\"", "WWW-Authenticate: Basic realm=\"B\""},
         true,
         "B",
         nullptr},
        {"after the blank line", 401, {"x", "", "WWW-Authenticate: Basic realm=\"R\""}, false, nullptr, nullptr},
        {"unterminated quote", 401, {"x", "WWW-Authenticate: Basic realm=\"R"}, false, nullptr, nullptr},
        {"overlong nonce",
         401,
         {"x", "WWW-Authenticate: Digest realm=\"R\", nonce=\"" + std::string(257, 'n') + "\""},
         false,
         nullptr,
         nullptr},
        {"not a 401", 403, {"x", "WWW-Authenticate: Basic realm=\"R\""}, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Authenticator a;
        EXPECT_EQ(CRtspClient::HandleAuthFailure(c.status, c.lines, &a), c.taken);
        EXPECT_STREQ(a.realm(), c.realm);
        EXPECT_STREQ(a.nonce(), c.nonce);
    }
}

// One request as it comes base64-encoded on a tunnel's POST connection.
std::string readTunnelledRequest(sock_t post)
{
    std::string encoded;
    char text[4096] = "";
    while (encoded.size() < 2000 && !has(text, "\r\n\r\n")) {
        char c;
        if (WaitSocket(post, false, 5000) != 1 || Recv(post, &c, 1) != 1)
            break;
        encoded += c;
        if (encoded.size() % 4 == 0)
            Base64Decode(text, encoded.c_str(), sizeof text);
    }
    return text;
}

// The device's side of a tunnel: the GET connection gets the replies, the
// POST connection carries base64-encoded requests.
TEST_F(RtspClient, TunnelsRequestsBase64EncodedWithARandomCookie)
{
    uint16_t port = 0;
    sock_t listener = clienttest::Listen(port);
    std::vector<std::string> cookies;
    std::string decodedDescribe;
    std::thread device([&] {
        for (int client = 0; client < 2; ++client) {
            sock_t get = clienttest::Accept(listener, 10000);
            std::string getRequest = clienttest::ReadUntil(get, "\r\n\r\n");
            clienttest::SendAll(get, "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n");
            sock_t post = clienttest::Accept(listener, 10000);
            std::string postRequest = clienttest::ReadUntil(post, "\r\n\r\n");
            auto cookieOf = [](const std::string& r) {
                size_t at = r.find("x-sessioncookie: ");
                return at == std::string::npos ? std::string() : r.substr(at + 17, r.find("\r\n", at) - at - 17);
            };
            EXPECT_EQ(getRequest.rfind("GET /kivo-cgi/udpstream HTTP/1.0\r\n", 0), 0u);
            EXPECT_EQ(postRequest.rfind("POST /kivo-cgi/udpstream HTTP/1.0\r\n", 0), 0u);
            EXPECT_EQ(cookieOf(getRequest), cookieOf(postRequest));
            cookies.push_back(cookieOf(getRequest));
            decodedDescribe = readTunnelledRequest(post);
            clienttest::SendAll(get, describeReply());
            clienttest::ReadUntil(post, "never", 2000); // until the client closes
            CloseSocket(get);
            CloseSocket(post);
        }
    });
    for (int i = 0; i < 2; ++i) {
        CRtspClient client(env_, nullptr, port);
        std::string sdp;
        EXPECT_TRUE(client.DescribeUrl("rtsp://127.0.0.1:8554/kivo-cgi/udpstream", nullptr, sdp));
        EXPECT_EQ(sdp, kSdp);
    }
    device.join();
    CloseSocket(listener);
    EXPECT_EQ(decodedDescribe.rfind("DESCRIBE rtsp://127.0.0.1:8554/kivo-cgi/udpstream RTSP/1.0\r\n", 0), 0u);
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].size(), 23u);
    EXPECT_EQ(cookies[0].find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(cookies[0], cookies[1]);
}

// A web port that wants a login on the tunnel's GET: the GET goes without
// credentials, and once refused, again with them on a new connection.
TEST_F(RtspClient, TunnelGetRefusedWith401IsRepeatedOnceWithTheCredentials)
{
    const std::string basic = "WWW-Authenticate: Basic realm=\"web\"\r\n";
    const std::string digest = "WWW-Authenticate: Digest realm=\"web\", nonce=\"5f1e77a0\"\r\n";
    const struct {
        const char* name;
        std::string challenge;
        bool credentials;
        int refusals;    // GETs the server refuses
        int connections; // what the client opens: GETs, then the POST
        bool plays;
    } cases[] = {
        {"basic", basic, true, 1, 3, true},
        {"digest", digest, true, 1, 3, true},
        {"without credentials", basic, false, 1, 1, false},
        {"wrong credentials", basic, true, 2, 2, false},
    };
    const std::string path = "/kivo-cgi/udpstream";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t port = 0;
        sock_t listener = clienttest::Listen(port);
        std::vector<std::string> gets;
        std::string post, describe;
        std::thread device([&] {
            sock_t get = kNoSocket;
            for (int i = 0; i < c.connections; ++i) {
                sock_t s = clienttest::Accept(listener, 10000);
                std::string request = clienttest::ReadUntil(s, "\r\n\r\n");
                if (request.rfind("GET ", 0) == 0) {
                    gets.push_back(request);
                    if (int(gets.size()) <= c.refusals) {
                        clienttest::SendAll(s, "HTTP/1.0 401 Unauthorized\r\n" + c.challenge + "\r\n");
                        CloseSocket(s);
                        continue;
                    }
                    clienttest::SendAll(s, "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n");
                    get = s;
                    continue;
                }
                post = request;
                describe = readTunnelledRequest(s);
                clienttest::SendAll(get, describeReply());
                CloseSocket(s);
            }
            CloseSocket(get);
        });
        CRtspClient client(env_, nullptr, port);
        std::string sdp;
        const std::string url = "rtsp://127.0.0.1:8554" + path;
        EXPECT_EQ(c.credentials ? client.DescribeWithPassword(url, "admin", "Adm1nPass", sdp)
                                : client.DescribeUrl(url, nullptr, sdp),
                  c.plays);
        device.join();
        CloseSocket(listener);

        ASSERT_EQ(gets.size(), size_t(std::min(c.connections, c.refusals + 1)));
        EXPECT_FALSE(has(gets[0], "Authorization")) << gets[0];
        // What the GETs after the refusal and the POST must carry.
        Authenticator expected;
        expected.setUsernameAndPassword("admin", "Adm1nPass", 0);
        std::vector<std::string> lines = CRtspClient::SplitLines("HTTP/1.0 401 Unauthorized\r\n" + c.challenge);
        ASSERT_TRUE(CRtspClient::HandleAuthFailure(401, lines, &expected));
        for (size_t i = 1; i < gets.size(); ++i)
            EXPECT_TRUE(has(gets[i], CRtspClient::BuildAuthorization(&expected, "GET", path))) << gets[i];
        if (!c.plays)
            continue;
        EXPECT_EQ(sdp, kSdp);
        EXPECT_EQ(post.rfind("POST " + path + " HTTP/1.0\r\n", 0), 0u);
        EXPECT_TRUE(has(post, CRtspClient::BuildAuthorization(&expected, "POST", path))) << post;
        // The RTSP server behind the tunnel has not asked: the DESCRIBE goes without.
        EXPECT_EQ(describe.rfind("DESCRIBE " + url + " RTSP/1.0\r\n", 0), 0u);
        EXPECT_FALSE(has(describe, "Authorization")) << describe;
    }
}

} // namespace
