// Servers that go silent: each client gives up within its time limits and
// reports failure. The cases wait in parallel, so the test takes as long as
// the slowest limit (the 30-second wait for an active-mode data connection).
#include "ftp.h"
#include "smtp.h"
#include "upload_fixtures.h"

#include "raw_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

using Clock = std::chrono::steady_clock;

const char* kHost = "127.0.0.1";

struct Outcome {
    int result;
    double seconds;
};

template <typename Steps>
std::future<Outcome> timed(Steps steps)
{
    return std::async(std::launch::async, [steps] {
        auto start = Clock::now();
        int result = steps();
        return Outcome{result, std::chrono::duration<double>(Clock::now() - start).count()};
    });
}

// Holds the connection open without a word until the client leaves.
void silent(RawConnection& c) { c.readToEnd(45000); }

} // namespace

TEST(SilentServers, ClientsGiveUpWithinTheirLimits)
{
    RawServer smtpNeverGreets(silent);
    RawServer smtpStallsMidLine([](RawConnection& c) {
        c.send("220 half a gree");
        c.readToEnd(45000);
    });
    RawServer smtpStallsMidReply([](RawConnection& c) {
        c.send("220 hi\r\n");
        c.readLine();
        c.send("250-first line\r\n");
        c.readUntil("QUIT\r\n", 45000); // then close, without a reply
    });
    RawServer ftpNeverGreets(silent);
    RawServer ftpNeverConnectsBack([](RawConnection& c) {
        c.send("220 hi\r\n");
        for (const char* reply : {"200 binary\r\n", "200 PORT ok\r\n", "150 go\r\n"}) {
            c.readLine();
            c.send(reply);
        }
        c.readToEnd(45000);
    });

    struct Case {
        const char* what;
        std::future<Outcome> outcome;
        double lowest;
        double highest;
    } cases[] = {
        {"mail server never greets", timed([&] {
             smtp client;
             int r = client.DoOpen(kHost, smtpNeverGreets.portText().c_str());
             client.DoClose();
             return r;
         }),
         14.5, 17.0},
        {"mail server stalls in a line", timed([&] {
             smtp client;
             int r = client.DoOpen(kHost, smtpStallsMidLine.portText().c_str());
             client.DoClose();
             return r;
         }),
         9.5, 12.0},
        {"mail server stalls in a multi-line reply", timed([&] {
             smtp client;
             if (client.DoOpen(kHost, smtpStallsMidReply.portText().c_str()) <= 0)
                 return 0;
             int r = client.InitalAfterOpen();
             client.DoClose();
             return r;
         }),
         14.5, 17.0},
        {"FTP server never greets", timed([&] {
             ftp client;
             int r = client.DoOpen(kHost, ftpNeverGreets.portText().c_str());
             client.DoClose();
             return r;
         }),
         9.5, 12.5},
        {"FTP server never connects back", timed([&] {
             std::string jpeg;
             auto record = chipJpegRecord(10, 0, &jpeg);
             ftp client;
             if (client.DoOpen(kHost, ftpNeverConnectsBack.portText().c_str()) <= 0)
                 return 0;
             client.DoPORTMode();
             int r = client.DoPutBlock(record.data(), "a.jpg");
             EXPECT_EQ(client.listenSock, -1);
             client.CloseControlConnection();
             return r;
         }),
         29.5, 33.0},
    };
    testing::internal::CaptureStdout();
    for (auto& c : cases) {
        Outcome o = c.outcome.get();
        EXPECT_LT(o.result, 0) << c.what;
        EXPECT_GE(o.seconds, c.lowest) << c.what;
        EXPECT_LE(o.seconds, c.highest) << c.what;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Accept Connecting Timeout\n");
}
