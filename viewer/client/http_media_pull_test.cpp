/*
 * Runs real pulls against a scripted loopback server and inspects the frames that reach the
 * manager's queues. Helpers build the reply and its parts; PushServer sends one reply per
 * connection and keeps the request for later checks. Each test prepares the pull completely before
 * Resume, takes the queued frames, then closes the pull and examines the requests.
 */
#include "client_test_support.h"
#include "http_media_pull.h"
#include "stream_manager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

using clienttest::NoRenderers;
using clienttest::Reports;

const char kBoundary[] = "=Y*_^Y---~~~>_<~~~Nuvra_NextPart__000.QLMT503168_1";

std::string part(const char* type, const std::string& body)
{
    // Content-Length counts the body alone. The closing CR LF lies outside it and becomes the
    // start of the next header block, as ReadBlock has to cope with.
    return std::string("--") + kBoundary + "\r\nContent-Type: " + type +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n";
}

std::string head(const char* cookie)
{
    // Carries no Content-Length, so the pull goes straight from this header to the first part.
    return std::string("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=") + kBoundary +
        "\r\nx-sessioncookie: " + cookie + "\r\n\r\n";
}

// A JPEG picture as the device pushes it: the PES header's copy at byte 24.
std::string picture(uint32_t seconds)
{
    std::string p = "\xFF\xD8\xFF\xE0";
    // The explicit length keeps the NUL byte in the string. With the 4 bytes before it, 2 + 18
    // more put the PES header at 24.
    p += std::string("\x00\x10", 2) + std::string(18, 'J');
    std::string pes(media::kPesHeaderSize, '\0');
    pes[2] = 1;
    pes[3] = char(media::kStreamMjpeg);
    pes[8] = char(media::kPesHeaderDataLength);
    storeBe32(reinterpret_cast<uint8_t*>(&pes[media::kPrivateAreaOffset]), seconds);
    return p + pes + std::string(300, 'P') + "\xFF\xD9";
}

// The device's push server: each connection's request is kept and answered
// by the next reply (then the connection closes).
class PushServer {
public:
    explicit PushServer(std::vector<std::string> replies) : replies_(std::move(replies))
    {
        // Listening starts before the thread and before the constructor returns, so port() is
        // valid at once and an early connection waits in the backlog.
        listener_ = clienttest::Listen(port_);
        thread_ = std::thread([this] {
            for (const std::string& reply : replies_) {
                sock_t c = clienttest::Accept(listener_, 10000);
                std::string request = clienttest::ReadUntil(c, "\r\n\r\n");
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    // Stored before the reply goes out, so a client that has received the reply
                    // can rely on finding its request here.
                    requests_.push_back(request);
                }
                clienttest::SendAll(c, reply);
                CloseSocket(c);
            }
        });
    }
    ~PushServer()
    {
        // Waits until every scripted reply has had its turn; one that no client fetches costs up
        // to 10 s in Accept.
        thread_.join();
        CloseSocket(listener_);
    }
    uint16_t port() const { return port_; }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }

private:
    std::vector<std::string> replies_;
    sock_t listener_;
    uint16_t port_ = 0;
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

TEST(HttpMediaPull, VideoPullQueuesPicturesSkipsOversizedPartsAndReportsTheEnd)
{
    // One byte more than the frame buffer holds, which makes ReadBody read the part through and
    // drop it.
    const std::string oversized(CHttpMediaPull::kVideoBufferSize + 1, 'O');
    PushServer server({head("1797515432_461345") + part("image/jpeg", picture(1)) + part("image/jpeg", oversized) +
                       part("image/jpeg", picture(2))});
    NoRenderers host;
    Reports reports;
    CStreamManager manager(&reports, kCodecMjpegHttp);
    manager.httpPort = server.port();
    manager.SetCallback(&reports, Reports::record);
    // Declared after the manager and host it refers to, so it is destroyed first and its thread
    // ends before they go, even when an assertion leaves the test early.
    CHttpMediaPull pull("127.0.0.1", host, CHttpMediaPull::kVideo, manager);
    ASSERT_TRUE(pull.Start());
    // NoRenderers returns no window, but this call also sizes the frame buffer that the pull reads
    // into.
    pull.CreateRenderer();
    ASSERT_TRUE(pull.Resume());

    std::vector<uint32_t> seconds;
    for (int i = 0; i < 2; ++i) {
        VideoFrameRecord* r = manager.Video().TakeFilled(10000);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->payloadSize, int(picture(1).size()));
        seconds.push_back(r->captureSeconds);
        manager.Video().Release(r);
    }
    // Seconds 1 and 2 with nothing between them show that the oversized part was skipped and that
    // reading resumed exactly at the next header.
    EXPECT_EQ(seconds, (std::vector<uint32_t>{1, 2}));
    // No waiting is needed: the cookie stood in the reply header, which was handled before the
    // first picture.
    EXPECT_TRUE(manager.AnswerEvent().Wait(0));
    EXPECT_EQ(pull.CookieLine(), "x-sessioncookie: 1797515432_461345\r\n");
    // The device closed the connection: three failed reads end the pull.
    const uint32_t start = TickCountMs();
    while (!reports.has(kReportStatus, kStatusClosed) && TickCountMs() - start < 10000)
        SleepMs(5);
    EXPECT_TRUE(reports.has(kReportStatus, kStatusClosed));
    // The failure count clears the active flag before the closing report is made, so the flag is
    // already down here.
    EXPECT_FALSE(pull.Active());
    pull.Close();

    const std::vector<std::string> requests = server.requests();
    // A 200 to the first request means no second connection with credentials.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET /kivo-cgi/mjpeg.cgi?channel=1 HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[0].find("\r\nHost: 127.0.0.1\r\n"), std::string::npos);
    EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
}

TEST(HttpMediaPull, AudioPullJoinsTheVideoPairAndLogsInOnlyWhenAsked)
{
    // A 32-byte header and 160 bytes of sound; the record taken from the queue must hold only the
    // 160.
    std::string frame(32 + 160, '\x7F');
    frame.replace(0, 4, std::string("\x00\x00\x01\xC0", 4));
    // The 401 ends the first connection, so the repeated request arrives on a second one and gets
    // the next reply.
    PushServer server({"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Q8\"\r\n\r\n",
                       head("1797515432_461345") + part("audio/basic", frame)});
    NoRenderers host;
    CStreamManager manager(nullptr, kCodecMjpegHttp);
    manager.httpPort = server.port();
    CHttpMediaPull pull("127.0.0.1", host, CHttpMediaPull::kAudio, manager);
    ASSERT_TRUE(pull.Start());
    pull.CreateRenderer();
    pull.SetCredentials("admin", "pw");
    // The request is built on the worker thread, so the cookie must be set before Resume to be in
    // it.
    pull.SetCookieLine("x-sessioncookie: 1797515432_461345\r\n");
    ASSERT_TRUE(pull.Resume());
    AudioFrameRecord* r = manager.Audio().TakeFilled(10000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->data.data()), size_t(r->size)), std::string(160, '\x7F'));
    manager.Audio().Release(r);
    pull.Close();

    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const std::string& request : requests) {
        // Both attempts must carry the cookie directly after the request line; only the second may
        // add the credentials.
        EXPECT_EQ(
            request.rfind("GET /kivo-cgi/pcmu.cgi?channel=1 HTTP/1.1\r\nx-sessioncookie: 1797515432_461345\r\n", 0),
            0u);
    }
    EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
    EXPECT_NE(requests[1].find("\r\nAuthorization: Basic YWRtaW46cHc=\r\n"), std::string::npos);
}

} // namespace
