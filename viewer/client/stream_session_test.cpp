/*
 * Runs a session against a scripted RTSP server whose replies make the set-up fail at a chosen
 * step, then shuts the session down from three threads at once. Each table row gives the server's
 * replies, the status reports expected and whether the last request must be a TEARDOWN. The
 * session lives in an inner scope, so its destructor has also run before the reports and requests
 * are compared.
 */
#include "client_test_support.h"
#include "stream_session.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using clienttest::NoRenderers;
using clienttest::Reports;
using clienttest::ScriptedServer;

const char kSdp[] = "v=0\r\ns=x\r\nm=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 MP4V-ES/90000\r\n"
                    "a=control:track0\r\n";
const char kChallenge[] = "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"Q8\", nonce=\"0123\"\r\n\r\n";

// A set-up that fails shuts itself down once; the control's shut-downs,
// from several threads at once, then find nothing left to do.
TEST(StreamSession, AFailedSetUpEndsOnceWhoeverShutsItDown)
{
    // sizeof counts the terminating NUL, so one is taken off to make Content-Length the exact body
    // length.
    const std::string sdpReply =
        "RTSP/1.0 200 OK\r\nContent-Length: " + std::to_string(sizeof kSdp - 1) + "\r\n\r\n" + kSdp;
    const struct {
        const char* name;
        std::vector<std::string> replies;
        std::vector<std::pair<int, int>> reports;
        bool teardown;
    } cases[] = {
        {"DESCRIBE refused",
         {kChallenge, kChallenge},
         {{kReportStatus, kStatusDescribeFailed}, {kReportStatus, kStatusClosed}},
         false},
        {"PLAY refused",
         {sdpReply, "RTSP/1.0 200 OK\r\nSession: 9\r\nTransport: RTP/AVP;unicast;server_port=7000-7001\r\n\r\n",
          "RTSP/1.0 454 Session Not Found\r\n\r\n", "RTSP/1.0 200 OK\r\n\r\n"},
         {{kReportStatus, kStatusClosed}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.replies);
        NoRenderers host;
        Reports reports;
        {
            CStreamSession session(&reports, kCodecMpeg4Rtsp, host);
            session.Manager().SetCallback(&reports, Reports::record);
            session.serverAddress = server.url().substr(7);
            session.userName = "admin";
            session.password = "wrong";
            session.Manager().Signals().connectionLost = 1; // left over from an earlier connection
            ASSERT_TRUE(session.Start());
            EXPECT_EQ(session.Manager().Signals().connectionLost, 0);
            const uint32_t start = TickCountMs();
            // Unsigned subtraction keeps the 20 second limit right even when the tick count wraps.
            while (reports.all().size() < c.reports.size() && TickCountMs() - start < 20000)
                SleepMs(5);
            std::vector<std::thread> controls;
            for (int i = 0; i < 3; ++i)
                controls.emplace_back([&] { session.Shutdown(); });
            for (std::thread& t : controls)
                t.join();
        }
        // The whole list is compared, so a second closed report from one of the shut-downs or the
        // destructor fails here.
        EXPECT_EQ(reports.all(), c.reports);
        EXPECT_EQ(host.started, 0);
        const std::vector<std::string> requests = server.requests();
        ASSERT_FALSE(requests.empty());
        // rfind from position 0 can match only at the start, so this tests a prefix.
        EXPECT_EQ(requests.back().rfind("TEARDOWN ", 0) == 0, c.teardown);
    }
}

} // namespace
