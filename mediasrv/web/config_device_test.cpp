// The configuration file and the diagnosis report on a device of the build
// tree (vcodecd, ctlhub, mediasrv, alarmsend): an exported file imported back
// after changes, an import the store refuses, and the diagnosis mail as
// aiosmtpd on port 25 received it.
#include "bounded_waits.h"
#include "child_process.h"
#include "device_under_test.h"
#include "mail_ftp_peers.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using testsupport::DeviceUnderTest;
using testsupport::eventually;

// The fixture stores this number as http/httpport and url() builds its addresses from it, so both
// must stay the same constant.
constexpr int kHttpPort = 18193;

// Returns what curl wrote to its standard output, and the exit status is not looked at: a failed
// request shows up as an empty or unexpected text. curl's own limit of 20 s lies below the 30 s
// given to the child, so a stuck request is ended by curl first.
std::string curl(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = {"curl", "-s", "--max-time", "20"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return testsupport::runChild(command, 30s).out;
}
std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(kHttpPort) + path; }

// The mail server hands text parts over with CR LF line ends.
std::string lineFeeds(std::string text)
{
    // Erases only the CR and searches again from the start, so "a\r\r\n" becomes "a\r\n" and then
    // "a\n". A CR with no LF after it stays.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

class ConfigurationFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // half-started device.
        ASSERT_TRUE(peer.running()) << peer.log();
        ASSERT_TRUE(device.start({"vcodecd", "ctlhub", "mediasrv", "alarmsend"})) << device.failure();
    }

    // Posts the text as the file part of a multipart form and returns the result page. The page
    // can arrive before ctlhub has applied the keys, so follow it with applied() rather than
    // reading a value at once.
    std::string import(const std::string& file)
    {
        device.root.writeFile("/upload/import.ini", file);
        return curl({"-F", "file=@" + device.root.file("/upload/import.ini"), url("/kivo-cgi/uploadconfigfile.cgi")});
    }
    // True once ctlhub has applied and saved the value.
    bool applied(const std::string& section, const std::string& key, const std::string& value)
    {
        // The live value is awaited first and the saved one only after it matched, each for up to
        // 20 s.
        return device.waitLive(section, key, value, 20s) &&
            eventually([&] { return device.saved(section, key) == value; }, 20s);
    }

    // Declared before the device, so it is built first and destroyed last: the mail server is
    // there for as long as the device runs.
    SmtpPeer peer{25};
    DeviceUnderTest device{{
        {"http", "httpport", std::to_string(kHttpPort)},
        {"video", "maxframe", "1"}, // these tests need no pictures
        {"system", "hostname", "Gate Camera"},
        {"smtp", "serverip01", "127.0.0.1"},
        {"smtp", "mailto01", "ops@example.org"},
        {"smtp", "returnemail01", "camera@example.org"},
        {"smtp", "username01", SmtpPeer::kUser},
        {"smtp", "password01", SmtpPeer::kPassword},
    }};
};

TEST_F(ConfigurationFile, ExportedFileBringsChangedSettingsBack)
{
    const std::string exported = curl({url("/kivo-cgi/sys_config.ini")});
    // The line ends on both sides make this match a whole line, not part of a longer key or value.
    ASSERT_NE(exported.find("\nhostname=Gate Camera\n"), std::string::npos) << exported.substr(0, 200);

    ASSERT_TRUE(device.commit(
        {{"system", "hostname", "Changed"}, {"video", "keyinterval", "60"}, {"smtp", "mailto01", "other@example.org"}}))
        << device.failure();

    std::string reply = import(exported);
    EXPECT_NE(reply.find("Config File Import Success...."), std::string::npos) << reply;
    EXPECT_TRUE(applied("system", "hostname", "Gate Camera"));
    // The fixture does not set keyinterval: 15 is what the device had when the file was exported.
    EXPECT_TRUE(applied("video", "keyinterval", "15"));
    EXPECT_TRUE(applied("smtp", "mailto01", "ops@example.org"));
}

TEST_F(ConfigurationFile, RefusedValueChangesNothing)
{
    // The hostname stands before the refused size, so it is already staged when the import fails.
    // That makes it the key which shows whether staged values are dropped.
    std::string reply = import("[system]\nhostname=Half Applied\n[video]\nsize=9\n");
    EXPECT_NE(reply.find("ItemName=size  ItemValue=9 Check Error...[Invaid Number....]"), std::string::npos) << reply;
    EXPECT_NE(reply.find("There are Some Error....Error Code :-9"), std::string::npos);
    // A later import is applied; the refused one never is.
    EXPECT_NE(import("[system]\nlocation=After\n").find("Config File Import Success...."), std::string::npos);
    EXPECT_TRUE(applied("system", "location", "After"));
    // Checked only after the later location has arrived, so a hostname wrongly committed by the
    // first import would have had its chance to show. The second import also proves that the
    // refused one gave the store lock back.
    EXPECT_EQ(device.live("system", "hostname"), "Gate Camera");
    EXPECT_EQ(device.saved("system", "hostname"), "Gate Camera");
}

TEST_F(ConfigurationFile, DiagnosisMailCarriesTheReport)
{
    // The reply is a bare line end and says nothing about delivery, hence the polling of the mail
    // server below.
    EXPECT_EQ(curl({url("/kivo-cgi/sendmail.cgi?type=3")}), "\r\n");
    int mail = 0;
    ASSERT_TRUE(eventually(
        [&] {
            // Messages count from 1, so 0 can stand for "not found yet". Every message is looked
            // at because the report need not be in the first one.
            for (int n = 1; n <= peer.messageCount() && !mail; ++n)
                if (peer.hasAttachment(n, "diagnosis.txt"))
                    mail = n;
            return mail != 0;
        },
        60s))
        << device.log("alarmsend");
    std::string report = device.root.readFile("/userdisk/web/diagnosis.txt");
    EXPECT_EQ(lineFeeds(peer.attachment(mail, "diagnosis.txt")), report);
    EXPECT_NE(peer.sessionBytes(mail).find("Subject: Diagnosis\r\n"), std::string::npos);
    EXPECT_NE(report.find("\tServe Name: Gate Camera\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\tNetwork: unknown\n"), std::string::npos) << "no PHY behind a test's interfaces";
}

} // namespace
