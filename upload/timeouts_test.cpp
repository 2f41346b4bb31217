// Servers that go silent: each client gives up within its time limits and
// reports failure. The limits are shortened to fractions of a second, each
// different, so the time taken shows which limit ended the wait; the cases
// wait in parallel.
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

// Shortened limits. A reply wait that begins after lastReplyWaitAfterMs is the
// last, so a silent server costs the first such wait's start plus one wait:
// mail 750 + 250 ms, FTP 600 + 100 ms.
upload::ClientTimeouts mailLimits()
{
    upload::ClientTimeouts t;
    t.connectMs = 500;
    t.replyWaitMs = 250;
    t.lastReplyWaitAfterMs = 700;
    t.byteGapMs = 400;
    t.writeLimitMs = 500;
    t.acceptLimitMs = 1200;
    t.pollSliceMs = 50;
    return t;
}

upload::ClientTimeouts ftpLimits()
{
    upload::ClientTimeouts t = mailLimits();
    t.replyWaitMs = 100;
    t.lastReplyWaitAfterMs = 550;
    return t;
}

// Late wake-ups on a busy machine; still short of the next longer limit.
constexpr double kSlack = 0.5;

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
        double limitSeconds; // the limit that must end the wait
    } cases[] = {
        {"mail server never greets", timed([&] {
             smtp client;
             client.timeouts = mailLimits();
             int r = client.DoOpen(kHost, smtpNeverGreets.portText().c_str());
             client.DoClose();
             return r;
         }),
         1.0},
        {"mail server stalls in a line", timed([&] {
             smtp client;
             client.timeouts = mailLimits();
             int r = client.DoOpen(kHost, smtpStallsMidLine.portText().c_str());
             client.DoClose();
             return r;
         }),
         0.4},
        {"mail server stalls in a multi-line reply", timed([&] {
             smtp client;
             client.timeouts = mailLimits();
             if (client.DoOpen(kHost, smtpStallsMidReply.portText().c_str()) <= 0)
                 return 0;
             int r = client.InitalAfterOpen();
             client.DoClose();
             return r;
         }),
         1.0},
        {"FTP server never greets", timed([&] {
             ftp client;
             client.timeouts = ftpLimits();
             int r = client.DoOpen(kHost, ftpNeverGreets.portText().c_str());
             client.DoClose();
             return r;
         }),
         0.7},
        {"FTP server never connects back", timed([&] {
             std::string jpeg;
             auto record = chipJpegRecord(10, 0, &jpeg);
             ftp client;
             client.timeouts = ftpLimits();
             if (client.DoOpen(kHost, ftpNeverConnectsBack.portText().c_str()) <= 0)
                 return 0;
             client.DoPORTMode();
             int r = client.DoPutBlock(record.data(), "a.jpg");
             EXPECT_EQ(client.listenSock, -1);
             client.CloseControlConnection();
             return r;
         }),
         1.2},
    };
    testing::internal::CaptureStdout();
    for (auto& c : cases) {
        Outcome o = c.outcome.get();
        EXPECT_LT(o.result, 0) << c.what;
        EXPECT_GE(o.seconds, c.limitSeconds - 0.02) << c.what; // a tick early at most
        EXPECT_LE(o.seconds, c.limitSeconds + kSlack) << c.what;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Accept Connecting Timeout\n");
}
