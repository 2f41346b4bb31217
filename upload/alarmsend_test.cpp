// alarmsend on a device of the build tree: one request of each kind queued
// in the text-mail slots the way every producer queues them, each mail as
// aiosmtpd on port 25 received it.
#include "ipc_layout.h"
#include "request_slots.h"
#include "sysv_ipc.h"
#include "text_mail_info.h"
#include "text_mail_request.h"

#include "bounded_waits.h"
#include "device_under_test.h"
#include "mail_ftp_peers.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using testsupport::DeviceUnderTest;
using testsupport::eventually;

constexpr const char* kFtpSecret = "Ftp-Secret-9";
constexpr const char* kCommunity = "Sh4red-Community";

// The mail server hands text parts over with CR LF line ends.
std::string lineFeeds(std::string text)
{
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

class TextMails : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.running()) << peer.log();
        device = std::make_unique<DeviceUnderTest>(std::vector<DeviceUnderTest::Setting>{
            {"system", "hostname", "Gate Camera"},
            {"smtp", "serverip01", "127.0.0.1"},
            {"smtp", "mailto01", "ops@example.org"},
            {"smtp", "returnemail01", "camera@example.org"},
            {"smtp", "username01", SmtpPeer::kUser},
            {"smtp", "password01", SmtpPeer::kPassword},
            {"ftp", "password01", kFtpSecret},
            {"snmp", "rocomm", kCommunity},
        });
        ASSERT_TRUE(device->start({"vcodecd", "ctlhub", "alarmsend"})) << device->failure();
        int id = OpenShm(ipc::kTextMailKey, ipc::kTextMailSize);
        ASSERT_GE(id, 0);
        slots = static_cast<tag_TextMail_Info*>(GetShmBuffer(id));
        semId = OpenSem(ipc::kTextMailSemKey, kTextMailSlots);
        ASSERT_GE(semId, 0);
    }

    // Queues a request of the kind and waits until alarmsend freed its slot.
    void request(int kind)
    {
        ASSERT_TRUE(queueInFreeSlot(slots, semId, kTextMailSlots, [&](tag_TextMail_Info& slot) { slot.kind = kind; }));
        waitAllFree();
    }
    void waitAllFree()
    {
        ASSERT_TRUE(eventually(
            [&] {
                for (int k = 0; k < kTextMailSlots; ++k)
                    if (slots[k].state != kTextMailFree)
                        return false;
                return true;
            },
            60s));
    }

    // The file name of message n's named text part.
    std::string partName(int n, const std::string& prefix)
    {
        std::string session = peer.sessionBytes(n);
        size_t at = session.find("name=\"" + prefix);
        if (at == std::string::npos)
            return "";
        at += 6;
        return session.substr(at, session.find('"', at) - at);
    }

    SmtpPeer peer{25};
    std::unique_ptr<DeviceUnderTest> device;
    tag_TextMail_Info* slots = nullptr;
    int semId = -1;
};

TEST_F(TextMails, OneMailOfEachKind)
{
    waitAllFree(); // ctlhub's mails of the boot go first
    const int m = peer.messageCount();

    // Kind 1: the configuration, secrets masked.
    request(kTextMailKindConfiguration);
    ASSERT_EQ(peer.messageCount(), m + 1) << device->log("alarmsend");
    std::string name = partName(m + 1, "sys_config_");
    EXPECT_EQ(name.size(), std::string("sys_config_20260305_101502.ini").size()) << name;
    std::string ini = lineFeeds(peer.attachment(m + 1, name));
    EXPECT_EQ(ini.rfind("\n[additional]\n", 0), 0u) << ini.substr(0, 80);
    EXPECT_EQ(ini.find("firmwareupgrade"), std::string::npos) << "write-only flags are not listed";
    EXPECT_NE(ini.find("\nhostname=Gate Camera\n"), std::string::npos);
    EXPECT_NE(ini.find("\n[ftp]\n"), std::string::npos);
    EXPECT_NE(ini.find("\npassword01=********\n"), std::string::npos);
    EXPECT_NE(ini.find("\nrocomm=********\n"), std::string::npos);
    for (const char* secret : {kFtpSecret, kCommunity, SmtpPeer::kPassword})
        EXPECT_EQ(peer.sessionBytes(m + 1).find(secret), std::string::npos) << secret << " mailed";
    EXPECT_NE(peer.sessionBytes(m + 1).find("Subject: System Config File\r\n"), std::string::npos);

    // Kind 2: the system log, with what ctlhub logged at boot.
    request(kTextMailKindSystemLog);
    ASSERT_EQ(peer.messageCount(), m + 2);
    std::string log = lineFeeds(peer.attachment(m + 2, partName(m + 2, "syslog_")));
    EXPECT_NE(log.find("SYS: "), std::string::npos) << log.substr(0, 200);
    EXPECT_NE(peer.sessionBytes(m + 2).find("Subject: System Log File\r\n"), std::string::npos);

    // Kind 3 without a diagnosis report: no mail; with one, the report.
    request(kTextMailKindDiagnosis);
    EXPECT_EQ(peer.messageCount(), m + 2);
    std::string report = "Diagnosis of the device\n" + std::string(100, 'x') + "\nend\n";
    device->root.writeFile("/userdisk/web/diagnosis.txt", report);
    request(kTextMailKindDiagnosis);
    ASSERT_EQ(peer.messageCount(), m + 3);
    EXPECT_EQ(lineFeeds(peer.attachment(m + 3, "diagnosis.txt")), report) << "pieces of 79 characters, joined again";

    // Kind 4: a free text; an unknown kind is freed without a mail.
    ASSERT_EQ(SendTextMail("Door opened", "The door was opened at 10:15."), 1);
    waitAllFree();
    ASSERT_EQ(peer.messageCount(), m + 4);
    EXPECT_EQ(peer.textPart(m + 4), "The door was opened at 10:15.");
    EXPECT_NE(peer.sessionBytes(m + 4).find("Subject: Door opened\r\n"), std::string::npos);
    request(5);
    EXPECT_EQ(peer.messageCount(), m + 4);
}

} // namespace
