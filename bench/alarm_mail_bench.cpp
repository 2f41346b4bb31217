// The time from an alarm posted to the event engine's slots (pinprobe's post
// command) to the mail with its picture accepted by aiosmtpd, through
// mediasrv's snapshot collector and snapsend; beside it, from the same run, the
// device's SMTP client sending a mail of the same size straight to aiosmtpd.
// Medians of several alarms.
#include "bench_support.h"

#include "chip_jpeg.h"
#include "smtp.h"

#include "child_process.h"
#include "device_under_test.h"
#include "bounded_waits.h"
#include "mail_ftp_peers.h"
#include "temp_device_root.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kAlarms = 12;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The device's SMTP client, straight to the server: one mail with a picture of `bytes`.
bool directMail(size_t bytes)
{
    std::string picture(bytes, 'J');
    smtp client;
    bool ok = client.DoOpen("127.0.0.1", "25") > 0 && client.InitalAfterOpen() == 1 &&
        client.DoLogin(SmtpPeer::kUser, SmtpPeer::kPassword) == 1 && client.SendMailFrom("camera@example.org") == 1 &&
        client.SendRCPTTo("ops@example.org") == 1 &&
        client.SendHeader("camera@example.org", "ops@example.org", nullptr, nullptr, "Alarm") == 1 &&
        client.SendMime() == 1 && client.SendPartHeader(1, "multipart/mixed", nullptr, "7bit", nullptr) == 1 &&
        client.SendPartHeader(0, "image/jpeg", nullptr, "base64", "snapshot.jpg") == 1 &&
        client.SendPartContent(smtp::kBufferBase64, nullptr, nullptr, picture.data(), int(picture.size()), nullptr,
                               nullptr, 0, 0) == 1 &&
        client.SendBodyEnd() > 0;
    client.DoClose();
    return ok;
}

} // namespace

int main(int, char** argv)
{
    if (!bench::enterOwnNamespaces(argv, bench::Namespaces::IpcAndNetwork))
        return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    testsupport::runChild({"/bin/ip", "link", "set", "lo", "up"}, 10s);
    const std::string build = buildDir();

    SmtpPeer peer(25);
    if (!peer.running()) {
        std::printf("aiosmtpd did not start: %s\n", peer.log().c_str());
        return 1;
    }
    testsupport::DeviceUnderTest device({{"smtp", "serverip01", "127.0.0.1"},
                                         {"smtp", "mailto01", "ops@example.org"},
                                         {"smtp", "returnemail01", "camera@example.org"},
                                         {"smtp", "username01", SmtpPeer::kUser},
                                         {"smtp", "password01", SmtpPeer::kPassword}});
    if (!device.start({"vcodecd", "ctlhub", "mediasrv", "snapsend"})) {
        std::printf("device did not start: %s\n", device.failure().c_str());
        return 1;
    }
    std::this_thread::sleep_for(2s); // the snapshot ring fills
    const std::string pinprobe = build + "/services/pinprobe/pinprobe";
    std::vector<double> alarm, direct;
    size_t pictureBytes = 0;
    for (int i = 0; i < kAlarms; ++i) {
        int before = peer.messageCount();
        Clock::time_point start = Clock::now();
        auto posted = testsupport::runChild({pinprobe, "post", "snapshot", "1", "0", "0", "DI1", "Alarm", "DI1"}, 10s);
        if (posted.status != 0) {
            std::printf("post failed: %s\n", posted.err.c_str());
            return 1;
        }
        // The server writes the message's parts before it answers 250.
        if (!testsupport::eventually([&] { return peer.hasAttachment(before + 1, "snapshot_tri_DI1.jpg"); }, 30s)) {
            std::printf("no mail for alarm %d\n%s", i, device.log("snapsend").c_str());
            return 1;
        }
        alarm.push_back(msSince(start));
        std::string picture = peer.attachment(before + 1, "snapshot_tri_DI1.jpg");
        pictureBytes = picture.size();
        before = peer.messageCount();
        start = Clock::now();
        if (!directMail(pictureBytes) || peer.messageCount() != before + 1)
            return 1;
        direct.push_back(msSince(start));
        std::this_thread::sleep_for(300ms); // the next alarm starts at another point of snapsend's 500 ms poll
    }
    std::printf("alarm to accepted mail, %d alarms, picture of %zu bytes, medians:\n", kAlarms, pictureBytes);
    std::printf("  device (post -> collector -> snapsend -> aiosmtpd): %.1f ms (snapsend polls every 500 ms)\n",
                bench::median(alarm));
    std::printf("  SMTP client straight to aiosmtpd (peer):           %.1f ms\n", bench::median(direct));
    return 0;
}
