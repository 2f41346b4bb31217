// The SMTP client against a real mail server (aiosmtpd), checked on the raw
// bytes of the session and on the message the server took apart.
#include "smtp.h"
#include "upload_fixtures.h"

#include "mail_ftp_peers.h"

#include <gtest/gtest.h>

namespace {

// Sends one complete mail through the client to a live server process and then compares what the
// server stored with what went in. The calls must follow the protocol's order: open, greet, log
// in, sender, recipients, header, parts, end of body, close. Results are checked twice, first on
// the decoded message and then on the raw session bytes, because a tolerant server could hide a
// bad line end or a missing dot. A second, shorter session covers refusals.
const char* kHost = "127.0.0.1";

// The client's bytes from DATA's reply up to and including the final ".".
std::string dataSection(const std::string& session)
{
    // Gives an empty string when DATA was not sent, and everything after DATA when the terminator
    // is missing. Otherwise it stops at the first terminator, so a premature one shows up as a
    // shortened result.
    size_t start = session.find("DATA\r\n");
    if (start == std::string::npos)
        return {};
    start += 6;
    size_t end = session.find("\r\n.\r\n", start);
    return end == std::string::npos ? session.substr(start) : session.substr(start, end + 5 - start);
}

} // namespace

TEST(SmtpAgainstAiosmtpd, MailWithAttachmentsArrivesIntact)
{
    SmtpPeer peer;
    ASSERT_TRUE(peer.running()) << peer.log();
    BlockStoreFixture store;
    // The chain 12, 4, 300 holds 4100 bytes. 2047 leaves a remainder of 1 when divided by 3, so a
    // base64 group straddles the first block border, and the total leaves 2, so the stream ends
    // with padding.
    std::string clip = store.writeChain({12, 4, 300}, {2047, 5, 2048}, 9);
    const std::string oneLine = patternBytes(57, 1); // exactly one base64 line
    const std::string overOne = patternBytes(58, 2);
    const char* text = "Motion on camera 1.\n.\n..two dots\nlast line";

    smtp client;
    ASSERT_GT(client.DoOpen(kHost, peer.portText().c_str()), 0);
    ASSERT_EQ(client.InitalAfterOpen(), 1);
    ASSERT_EQ(client.authOffered, 1);
    EXPECT_EQ(client.DoLogin(SmtpPeer::kUser, SmtpPeer::kPassword), 1);
    EXPECT_EQ(client.SendMailFrom("cam@example.org"), 1);
    EXPECT_EQ(client.SendRCPTTo("nobody@refused.example"), 550);
    // The first address is refused and the second accepted. The last reply decides, so the result
    // is 1.
    EXPECT_EQ(client.SendRCPTTo("bad@refused.example;ops@example.org"), 1);
    // The refused address stays in the To header on purpose: the header is display text, while
    // delivery follows the accepted RCPT commands.
    ASSERT_EQ(client.SendHeader("cam@example.org", "ops@example.org;bad@refused.example", nullptr, nullptr,
                                "Alarm [Trigger]"),
              1);
    ASSERT_EQ(client.SendMime(), 1);
    ASSERT_EQ(client.SendPartHeader(1, "multipart/mixed", nullptr, "7bit", nullptr), 1);
    // Text sent between the multipart header and the first part is the preamble, which MIME
    // readers skip.
    ASSERT_EQ(client.SendPartContent(smtp::kText,
                                     "This is a MIME multipart message. Your mail reader isn't MIME capable.\r\n"
                                     "You might not be able to read parts or all of this message.\r\n",
                                     nullptr, nullptr, 0, nullptr, nullptr, 0, 0),
              1);
    ASSERT_EQ(client.SendPartHeader(0, "text/plain", "us-ascii", "7bit", nullptr), 1);
    ASSERT_EQ(client.SendPartContent(smtp::kText, text, nullptr, nullptr, 0, nullptr, nullptr, 0, 0), 1);
    for (const auto& [name, bytes] : {std::pair{"one_line.jpg", &oneLine}, std::pair{"over_one.jpg", &overOne}}) {
        ASSERT_EQ(client.SendPartHeader(0, "image/jpeg", nullptr, "base64", name), 1);
        ASSERT_EQ(client.SendPartContent(smtp::kBufferBase64, nullptr, nullptr, bytes->data(), int(bytes->size()),
                                         nullptr, nullptr, 0, 0),
                  1);
    }
    ASSERT_EQ(client.SendPartHeader(0, "application/octet-stream", nullptr, "base64", "video_tri.pes"), 1);
    ASSERT_EQ(client.SendPartContent(smtp::kBlockChainBase64, nullptr, nullptr, nullptr, 0, store.blocks(),
                                     store.entries(), 12, 300),
              1);
    EXPECT_EQ(client.SendBodyEnd(), 250);
    client.DoClose();

    ASSERT_EQ(peer.messageCount(), 1) << peer.log();
    EXPECT_EQ(peer.mailFrom(1), "cam@example.org");
    EXPECT_EQ(peer.recipients(1), std::vector<std::string>{"ops@example.org"});
    EXPECT_EQ(peer.login(1), SmtpPeer::kUser);
    EXPECT_EQ(peer.attachment(1, "one_line.jpg"), oneLine);
    EXPECT_EQ(peer.attachment(1, "over_one.jpg"), overOne);
    EXPECT_EQ(peer.attachment(1, "video_tri.pes"), clip);
    // Only the start is compared, because SendPartHeader writes extra line ends before the next
    // delimiter and those count as part of this text.
    EXPECT_EQ(peer.textPart(1).rfind("Motion on camera 1.\r\n.\r\n..two dots\r\nlast line", 0), 0u) << peer.textPart(1);

    // On the wire: CR LF only, dot-stuffed, the close delimiter last.
    std::string session = peer.sessionBytes(1);
    EXPECT_NE(session.find("MAIL FROM:<cam@example.org>\r\n"), std::string::npos);
    std::string data = dataSection(session);
    ASSERT_FALSE(data.empty());
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\n') {
            ASSERT_TRUE(i > 0 && data[i - 1] == '\r') << "bare LF at " << i;
        } else if (data[i] == '\r') {
            ASSERT_TRUE(i + 1 < data.size() && data[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    EXPECT_NE(data.find("\r\nMotion on camera 1.\r\n..\r\n...two dots\r\nlast line"), std::string::npos);
    std::string closing = std::string("\r\n--") + smtp::kBoundary + "--\r\n.\r\n";
    // dataSection stops at the first terminator, so finding the close delimiter here also shows
    // that no earlier line ended the mail.
    EXPECT_EQ(data.substr(data.size() - closing.size()), closing);
    EXPECT_EQ(data.find("\r\n.\r\n"), data.size() - 5) << "the data ended early";
}

TEST(SmtpAgainstAiosmtpd, WrongPasswordAndRefusedRecipientFail)
{
    SmtpPeer peer;
    ASSERT_TRUE(peer.running()) << peer.log();
    smtp client;
    ASSERT_GT(client.DoOpen(kHost, peer.portText().c_str()), 0);
    ASSERT_EQ(client.InitalAfterOpen(), 1);
    // A failed login leaves the connection open. This server still takes the sender, so the
    // refused recipient is what keeps the message from existing.
    EXPECT_EQ(client.DoLogin(SmtpPeer::kUser, "wrong"), -1);
    EXPECT_EQ(client.SendMailFrom("cam@example.org"), 1);
    EXPECT_EQ(client.SendRCPTTo("a@refused.example"), 550);
    client.DoClose();
    EXPECT_EQ(peer.messageCount(), 0);
    EXPECT_NE(peer.sessionBytes(1).find("QUIT\r\n"), std::string::npos);
}
