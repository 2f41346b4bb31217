// The SMTP client against scripted servers: the exact bytes it writes and how
// it reads replies, including the ones no real server gives.
#include "smtp.h"
#include "upload_fixtures.h"

#include "fake_store.h"
#include "raw_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// Plays the server side from scripts so that the client's output and its reading of replies can be
// compared exactly. Body tests run their steps through capture, whose server stays silent between
// greeting and QUIT, while dialogue tests use Dialogue, which pairs each command with a prepared
// reply. Tests that need an odd greeting, a DATA phase or a name lookup write their own session.
// The session functions fill variables of the test, so those variables are declared before the
// server and must outlive it.
const char* kHost = "127.0.0.1";

// Everything the client writes between the greeting and QUIT.
std::string capture(const std::function<void(smtp&)>& steps)
{
    std::string written;
    RawServer server([&](RawConnection& c) {
        c.send("220 fake\r\n");
        written = c.readUntil("QUIT\r\n", 10000);
        c.send("221 bye\r\n");
    });
    smtp client;
    EXPECT_GT(client.DoOpen(kHost, server.portText().c_str()), 0);
    // The steps run without EHLO or DATA, as the body senders need just an accepted greeting. A
    // step that waits for a reply does not fit here, because the server sends none until QUIT.
    steps(client);
    client.DoClose();
    // The search ignores line starts, so a body without a final line end, which runs straight into
    // QUIT, is still cut at the right place.
    return written.substr(0, written.rfind("QUIT\r\n"));
}

// A server that answers each command line with the next reply of the script
// and records the commands.
struct Dialogue {
    // Entry i answers command i, counted from zero after the greeting. One entry may hold several
    // lines, as an EHLO reply does.
    std::vector<std::string> replies;
    std::vector<std::string> commands;

    RawServer::Session session()
    {
        // The returned function keeps a pointer to this object, so the Dialogue must be declared
        // before the server that runs it.
        return [this](RawConnection& c) {
            c.send("220 fake\r\n");
            for (size_t i = 0;; ++i) {
                std::string line = c.readLine(5000);
                // A received line has at least its line end, so an empty result means there is
                // nothing more to answer.
                if (line.empty())
                    return;
                commands.push_back(line);
                // Handled before the script lookup, so QUIT needs no entry in replies, though it
                // is recorded in commands.
                if (line == "QUIT\r\n") {
                    c.send("221 bye\r\n");
                    return;
                }
                // A command beyond the script gets an error instead of silence, so an extra
                // command shows up as a failure and not as a wait.
                c.send(i < replies.size() ? replies[i] : "500 unexpected\r\n");
            }
        };
    }
};

} // namespace

TEST(SmtpBody, Base64LinesOf76WithFinalLineEnd)
{
    // Zero bits encode as 'A', so 57 zero bytes become 57 / 3 * 4 = 76 of them, one full line.
    const std::string A76(76, 'A');
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", "\r\n"},
        {"Man", "TWFu\r\n"},
        {"\xff", "/w==\r\n"},
        {"\xff\xfe", "//4=\r\n"},
        // 57 bytes fill one line exactly: it is followed by an empty line.
        {std::string(57, '\0'), A76 + "\r\n\r\n"},
        {std::string(58, '\0'), A76 + "\r\nAA==\r\n"},
        {std::string(114, '\0'), A76 + "\r\n" + A76 + "\r\n\r\n"},
    };
    // What is left after the full lines always gets a line end, even when nothing is left. So 0
    // bytes give a bare line end, 58 give a full line plus "AA==", and 114 give two full lines
    // plus an empty one.
    for (const auto& c : cases) {
        std::string out = capture([&](smtp& client) {
            EXPECT_EQ(client.SendPartContent(smtp::kBufferBase64, nullptr, nullptr, c.input.data(), int(c.input.size()),
                                             nullptr, nullptr, 0, 0),
                      1);
        });
        EXPECT_EQ(out, c.expected) << "input of " << c.input.size() << " bytes";
    }
}

TEST(SmtpBody, BlockChainEncodesAsOneContinuousStream)
{
    BlockStoreFixture store;
    // Groups of three span the block borders; the links jump around the store.
    std::string clip = store.writeChain({7, 3, 4510, 0}, {2047, 5, 2048, 1}, 1);
    // The same bytes sent from one flat buffer serve as the reference. With a null path the data
    // comes from the buffer.
    std::string fromBuffer =
        capture([&](smtp& client) { EXPECT_EQ(client.SendBufferBase64(nullptr, clip.data(), int(clip.size())), 1); });
    std::string fromChain = capture([&](smtp& client) {
        EXPECT_EQ(client.SendPartContent(smtp::kBlockChainBase64, nullptr, nullptr, nullptr, 0, store.blocks(),
                                         store.entries(), 7, 0),
                  1);
    });
    EXPECT_EQ(fromChain, fromBuffer);
    // For the 4101 bytes this is 1367 groups of 4 characters plus 72 line ends of 2, together
    // 5612. The formula holds because 4101 is not a multiple of 57; a multiple would add one more
    // line end.
    EXPECT_EQ(fromBuffer.size(), (clip.size() + 2) / 3 * 4 + (clip.size() + 56) / 57 * 2);

    // A single block, and a chain that stops part-way at its last block.
    std::string single =
        capture([&](smtp& client) { client.SendVideoBufferBase64(store.blocks(), store.entries(), 4510, 4510); });
    // Block 4510 is third in the chain, so its bytes start at 2047 + 5 = 2052. Its entry links on
    // to block 0, which must not be sent when 4510 is also the last block.
    std::string blockBytes = clip.substr(2052, 2048);
    std::string expected =
        capture([&](smtp& client) { client.SendBufferBase64(nullptr, blockBytes.data(), int(blockBytes.size())); });
    EXPECT_EQ(single, expected);
}

TEST(SmtpBody, BrokenChainFailsInsteadOfReadingOutside)
{
    BlockStoreFixture store;
    // A sound chain of two blocks, 1 then 2, which the cases below damage through its allocation
    // entries.
    store.writeChain({1, 2}, {100, 100}, 2);
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        int first;
        int last;
    } cases[] = {
        {"last block never reached (loop)", [&] { store.entries()[2].nextBlock = 1; }, 1, 9},
        {"link out of the store", [&] { store.entries()[2].nextBlock = 60000; }, 1, 9},
        {"used length beyond the block", [&] { store.entries()[2].usedLength = 2049; }, 1, 2},
        {"first block out of the store", [] {}, 4511, 2},
        {"negative first block", [] {}, -1, 2},
    };
    for (auto& c : cases) {
        // The damage adds up, since the cases share one store. The third case still has the link
        // to 60000 in block 2, but with 2 as the last block that link plays no part and the length
        // 2049, one above a full block, is what must fail.
        c.breakIt();
        // The captured bytes are ignored; the return value is what counts.
        capture([&](smtp& client) {
            EXPECT_EQ(client.SendVideoBufferBase64(store.blocks(), store.entries(), c.first, c.last), -1) << c.what;
        });
    }
}

TEST(SmtpBody, TextGoesOutWithCrLfAndDotStuffing)
{
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"one\ntwo\n", "one\r\ntwo\r\n"},
        {"a\r\nb\rc", "a\r\nb\r\nc"},
        // A line holding only "." would end the mail: it goes out as "..".
        {"before\n.\nafter\n", "before\r\n..\r\nafter\r\n"},
        {".starts\r\n..two\r\nmid.dle\r\n", "..starts\r\n...two\r\nmid.dle\r\n"},
        {"end\r", "end\r\n"},
    };
    // CR, LF and the pair each become one CR LF, and a CR at the very end is completed too. No
    // line end is added to text that lacks one, as "a\r\nb\rc" shows. A dot is doubled at the
    // start of the text or after a line end, but not inside a line.
    for (const auto& c : cases) {
        std::string out = capture([&](smtp& client) {
            EXPECT_EQ(client.SendPartContent(smtp::kText, c.text, nullptr, nullptr, 0, nullptr, nullptr, 0, 0), 1);
        });
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

TEST(SmtpBody, DateIsUtcInTheMailFormat)
{
    const struct {
        std::time_t when;
        const char* text;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 +0000"},
        {1797550843, "Thu, 17 Dec 2026 23:40:43 +0000"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 +0000"},
    };
    // Tokyo is nine hours ahead of UTC, so a conversion to local time would turn 23:40:43 on 17
    // December into 08:40:43 on the 18th.
    setenv("TZ", "Asia/Tokyo", 1); // the local zone changes nothing
    // Makes the C library read the changed variable now.
    tzset();
    for (const auto& c : cases)
        EXPECT_EQ(mailDate(c.when), c.text);
    // The environment belongs to the whole process, so the zone is removed before other tests run.
    unsetenv("TZ");
    tzset();
}

TEST(SmtpBody, HeadersPartsAndEndOfData)
{
    std::string written;
    RawServer server([&](RawConnection& c) {
        c.send("220 fake\r\n");
        // Takes the DATA command, which SendHeader sends before the header lines. The body is then
        // read as one piece up to the final dot.
        c.readLine();
        c.send("354 go on\r\n");
        written = c.readUntil("\r\n.\r\n", 5000);
        c.send("250 queued\r\n");
        c.readLine();
        c.send("221 bye\r\n");
    });
    smtp client;
    ASSERT_GT(client.DoOpen(kHost, server.portText().c_str()), 0);
    // The clock is read on both sides of the call, because the second may change while the header
    // is being built.
    const std::time_t before = std::time(nullptr);
    // Empty pieces of the list vanish, spaces around an address are dropped and the rest is joined
    // with ", ". Null copy lists leave no line in the header.
    EXPECT_EQ(
        client.SendHeader("cam@example.org", "a@example.org;; b@example.org;", nullptr, nullptr, "Alarm [Trigger]"), 1);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(client.SendMime(), 1);
    // With 1 the call announces the boundary in the message header; with 0 it writes a delimiter
    // and the header of one part.
    EXPECT_EQ(client.SendPartHeader(1, "multipart/mixed", nullptr, "7bit", nullptr), 1);
    EXPECT_EQ(client.SendPartHeader(0, "text/plain", "us-ascii", "7bit", nullptr), 1);
    EXPECT_EQ(client.SendPartHeader(0, "image/jpeg", nullptr, "base64", "snap.jpg"), 1);
    EXPECT_EQ(client.SendBodyEnd(), 250);
    client.DoClose();

    const std::string b = smtp::kBoundary;
    // The expected text below is built from the same constant, so it would not notice an altered
    // boundary. The length check catches a change in size.
    EXPECT_EQ(b.size(), 55u);
    // The date is the moment of sending, in UTC.
    std::string date = mailDate(before);
    // If the date from before the call does not match, the second ticked over in between and the
    // later one is expected.
    if (written.compare(0, 6 + date.size(), "Date: " + date) != 0)
        date = mailDate(after);
    // Each part delimiter follows three line ends, the closing one follows a single line end. A
    // null charset leaves out the charset line, and a null file name leaves out the name.
    EXPECT_EQ(written,
              "Date: " + date +
                  "\r\n"
                  "From: cam@example.org\r\n"
                  "Subject: Alarm [Trigger]\r\n"
                  "To: a@example.org, b@example.org\r\n"
                  "Mime-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed;  boundary=\"" +
                  b +
                  "\"\r\n"
                  "Content-Transfer-Encoding: 7bit\r\n"
                  "\r\n"
                  "\r\n\r\n\r\n--" +
                  b +
                  "\r\n"
                  "Content-Type: text/plain;\r\n"
                  " charset=\"us-ascii\"\r\n"
                  "Content-Transfer-Encoding: 7bit\r\n\r\n"
                  "\r\n\r\n\r\n--" +
                  b +
                  "\r\n"
                  "Content-Type: image/jpeg;name=\"snap.jpg\";\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\n"
                  "\r\n--" +
                  b + "--\r\n.\r\n");
}

TEST(SmtpDialogue, EhloAndLogin)
{
    struct Case {
        const char* what;
        std::vector<std::string> replies;
        int loginResult;
        bool passwordSent;
    } cases[] = {
        {"accepted", {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n"}, 1, true},
        {"wrong password", {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "535 no\r\n"}, -1, true},
        {"challenge not exactly Username:", {"334 dXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n"}, -1, false},
        {"challenge not exactly Password:", {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQA\r\n", "235 ok\r\n"}, -1, false},
        {"challenge with a stray character",
         {"334 VXNlcm5h bWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n"},
         -1,
         false},
        {"AUTH refused", {"504 unknown\r\n"}, -1, false},
    };
    for (const auto& c : cases) {
        Dialogue d;
        // The EHLO reply is entry 0, so the replies of the case start at entry 1, the answer to
        // AUTH LOGIN. AUTH stands in a middle line, which fails a client that looks only at the
        // last one.
        d.replies = {"250-fake\r\n250-SIZE 100\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n"};
        d.replies.insert(d.replies.end(), c.replies.begin(), c.replies.end());
        {
            // The inner scope destroys client and server before the recorded commands are
            // examined.
            RawServer server(d.session());
            smtp client;
            ASSERT_GT(client.DoOpen(kHost, server.portText().c_str()), 0);
            EXPECT_EQ(client.InitalAfterOpen(), 1);
            EXPECT_EQ(client.authOffered, 1) << "AUTH announced in a middle line";
            EXPECT_EQ(client.DoLogin("camera", "pa55"), c.loginResult) << c.what;
            client.DoClose();
        }
        // Stops here if the dialogue broke off early, as the next lines index the first two
        // commands.
        ASSERT_GE(d.commands.size(), 2u) << c.what;
        EXPECT_EQ(d.commands[0], "EHLO VideoServer\r\n");
        EXPECT_EQ(d.commands[1], "AUTH LOGIN\r\n");
        bool passwordSent = false;
        // Looks for the base64 form of "pa55" in the whole session, so a password sent at the
        // wrong step is found as well. It may go out only after both challenges matched exactly.
        for (const auto& line : d.commands)
            passwordSent = passwordSent || line.find("cGE1NQ==") != std::string::npos;
        EXPECT_EQ(passwordSent, c.passwordSent) << c.what;
    }

    // No AUTH announced: the flag stays clear and a new connection relearns it.
    Dialogue plain;
    plain.replies = {"250-fake\r\n250 SIZE 100\r\n"};
    RawServer server(plain.session());
    smtp client;
    // Sets the flag by hand, as if left over from an earlier connection, and closes a client that
    // was not open. The EHLO reply without AUTH must then bring it back to 0.
    client.authOffered = 1;
    client.DoClose();
    ASSERT_GT(client.DoOpen(kHost, server.portText().c_str()), 0);
    EXPECT_EQ(client.InitalAfterOpen(), 1);
    EXPECT_EQ(client.authOffered, 0);
    client.DoClose();
}

TEST(SmtpDialogue, EnvelopeCommands)
{
    Dialogue d;
    // One reply per command: the sender takes the first, the first list gets 550 then 250 and
    // yields 1, the second gets 250 then 553 and yields 553.
    d.replies = {"250 ok\r\n", "550 no such user\r\n", "250 ok\r\n", "250 ok\r\n", "553 refused\r\n"};
    RawServer server(d.session());
    smtp client;
    ASSERT_GT(client.DoOpen(kHost, server.portText().c_str()), 0);
    // The address is taken from between the angle brackets, and the display name is not sent.
    EXPECT_EQ(client.SendMailFrom("Camera <cam@example.org>"), 1);
    // A refused address does not stop the list; the last reply decides.
    EXPECT_EQ(client.SendRCPTTo("bad@example.org; good@example.org;"), 1);
    EXPECT_EQ(client.SendRCPTTo(";ok@example.org;;last@example.org"), 553);
    client.DoClose();
    std::vector<std::string> expected = {"MAIL FROM:<cam@example.org>\r\n", "RCPT TO:<bad@example.org>\r\n",
                                         "RCPT TO:<good@example.org>\r\n",  "RCPT TO:<ok@example.org>\r\n",
                                         "RCPT TO:<last@example.org>\r\n",  "QUIT\r\n"};
    EXPECT_EQ(d.commands, expected);
}

TEST(SmtpDialogue, LineBreaksInValuesAreRefusedUnsent)
{
    // Sent as it stands, this value would reach the server as two commands.
    const char* evil = "x@example.org\r\nRCPT TO:<victim@example.org>";
    Dialogue d;
    // One reply is enough, because the last SendMailFrom is the only command before QUIT that may
    // arrive.
    d.replies = {"250 ok\r\n"};
    RawServer server(d.session());
    smtp client;
    ASSERT_GT(client.DoOpen(kHost, server.portText().c_str()), 0);
    EXPECT_EQ(client.SendMailFrom(evil), -1);
    // The first address is fine, yet it is not sent either: the list is checked as a whole before
    // its first command.
    EXPECT_EQ(client.SendRCPTTo("a@example.org;b@example.org\nDATA"), -1);
    // A refused header must not send DATA, or the server would take the following commands as mail
    // text.
    EXPECT_EQ(client.SendHeader("cam@example.org", "a@example.org", nullptr, nullptr, "Alarm\r\nBcc: x@example.org"),
              -1);
    EXPECT_EQ(client.SendHeader(evil, "a@example.org", nullptr, nullptr, "Alarm"), -1);
    EXPECT_EQ(client.SendPartHeader(0, "image/jpeg", nullptr, "base64", "a.jpg\"\r\nX-Evil: 1"), -1);
    EXPECT_EQ(client.SendPartHeader(0, "text/plain\n", "us-ascii", "7bit", nullptr), -1);
    // A refusal leaves the connection usable, so a proper command still succeeds afterwards.
    EXPECT_EQ(client.SendMailFrom("cam@example.org"), 1);
    client.DoClose();
    std::vector<std::string> expected = {"MAIL FROM:<cam@example.org>\r\n", "QUIT\r\n"};
    EXPECT_EQ(d.commands, expected);
}

TEST(SmtpDialogue, FailuresAreNeverSuccess)
{
    // Steps refuse to run without an accepted greeting.
    smtp idle;
    EXPECT_EQ(idle.DoLogin("u", "p"), -1);
    EXPECT_EQ(idle.SendMailFrom("a@example.org"), -1);
    EXPECT_EQ(idle.SendRCPTTo("a@example.org"), -1);
    EXPECT_EQ(idle.SendHeader("a", "b", nullptr, nullptr, "s"), -1);
    EXPECT_EQ(idle.SendMime(), -1);
    EXPECT_EQ(idle.SendPartHeader(1, "multipart/mixed", nullptr, "7bit", nullptr), -1);
    // 9 is not one of the content types, and the client is not connected.
    EXPECT_EQ(idle.SendPartContent(9, "x", nullptr, nullptr, 0, nullptr, nullptr, 0, 0), -1);

    struct Case {
        const char* what;
        RawServer::Session session;
    } cases[] = {
        {"greeting with an error code",
         [](RawConnection& c) {
             c.send("554 go away\r\n");
             c.readToEnd(2000);
         }},
        {"closes before greeting", [](RawConnection& c) { c.close(); }},
        {"closes mid-line",
         [](RawConnection& c) {
             // The code alone looks like success, but without a line end the reply is incomplete
             // and must not count.
             c.send("220 hal");
             c.close();
         }},
        {"not a reply",
         [](RawConnection& c) {
             c.send("hello there\r\n");
             c.close();
         }},
    };
    for (auto& c : cases) {
        RawServer server(c.session);
        smtp client;
        EXPECT_LE(client.DoOpen(kHost, server.portText().c_str()), 0) << c.what;
        EXPECT_EQ(client.connected, 0) << c.what;
        // Closing after a failed open must work and leave no socket number behind.
        client.DoClose();
        EXPECT_EQ(client.sock, -1);
    }

    // Nobody listening, and a name that cannot be resolved without a store.
    uint16_t port = 0;
    // Binding gives a port number that is free, and closing it at once leaves nobody listening
    // there.
    int fd = listenLocal(kHost, &port);
    close(fd);
    smtp client;
    EXPECT_EQ(client.DoOpen(kHost, std::to_string(port).c_str()), -1);
    EXPECT_EQ(client.DoOpen("mail.invalid", "25"), -1);
    // The port must be a number; a service name is not looked up.
    EXPECT_EQ(client.DoOpen(kHost, "smtp"), -1);

    // The server refuses the finished message.
    RawServer server([&](RawConnection& c) {
        c.send("220 fake\r\n");
        c.readLine();
        c.send("354 go\r\n");
        c.readUntil("\r\n.\r\n");
        c.send("552 too big\r\n");
        c.readLine();
        c.send("221 bye\r\n");
    });
    ASSERT_GT(client.DoOpen(kHost, server.portText().c_str()), 0);
    EXPECT_EQ(client.SendHeader("a@example.org", "b@example.org", nullptr, nullptr, "s"), 1);
    // SendBodyEnd gives -1 for a refused message and not the server's 552, unlike SendRCPTTo,
    // which passes the code on.
    EXPECT_EQ(client.SendBodyEnd(), -1);
    client.DoClose();
}

TEST(SmtpDialogue, OverLongReplyLinesAreCut)
{
    const std::string longText(5000, 'x');
    RawServer server([&](RawConnection& c) {
        c.send("220 " + longText + "\r\n");
        c.readLine();
        // A multi-line reply larger than the line buffer in total.
        c.send("250-" + std::string(700, 'a') + "\r\n250-" + std::string(700, 'b') + "\r\n250 AUTH LOGIN\r\n");
        c.readLine();
        c.send("250 sender ok\r\n");
        c.readLine();
        c.send("221 bye\r\n");
    });
    smtp client;
    ASSERT_GT(client.DoOpen(kHost, server.portText().c_str()), 0);
    EXPECT_EQ(client.connected, 1);
    // The array has one element more than kLineCapacity, which leaves room for the terminating
    // zero of a line cut at full length.
    EXPECT_LE(std::strlen(client.line), size_t(smtp::kLineCapacity));
    EXPECT_EQ(client.InitalAfterOpen(), 1);
    EXPECT_LE(std::strlen(client.line), size_t(smtp::kLineCapacity));
    // The rest of the long lines did not spill into the next reply.
    EXPECT_EQ(client.SendMailFrom("a@example.org"), 1);
    client.DoClose();
}

namespace {

// A name server on 127.0.0.1:53 that answers every query with 127.0.0.1.
class LoopbackDns {
public:
    LoopbackDns()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 53 may be taken or need privileges, so the outcome is kept for the test to check
        // instead of being lost in the constructor.
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackDns()
    {
        // The order matters: the thread sees the flag after at most one poll timeout, and the
        // socket is closed after the join, so the thread does not poll a closed descriptor.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    bool bound() const { return bound_; }
    int queries() const { return queries_; }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The timeout of 100 ms lets the loop look at stop_ again even when no query comes.
            if (poll(&p, 1, 100) <= 0)
                continue;
            uint8_t q[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // A DNS header takes 12 bytes; anything shorter cannot be a query, and the writes to r
            // below rely on that length.
            if (n < 12)
                continue;
            ++queries_;
            // The response starts as a copy of the query, so its identifier and question match
            // what the resolver sent. Changing the flags and the answer count turns it into a
            // response, and the answer is appended at the end.
            std::string r(reinterpret_cast<char*>(q), size_t(n));
            r[2] = char(0x81);
            r[3] = char(0x80);
            r[7] = 1; // one answer
            // The explicit length of 16 is needed because the record contains zero bytes; without
            // it the string would end at the third byte.
            r += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
            sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    int fd_ = -1;
    bool bound_ = false;
    // Written by the test's thread and read by the serving one, while queries_ goes the other way,
    // hence both are atomic.
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

} // namespace

TEST(SmtpConnect, ResolvesTheServerNameThroughTheDeviceResolver)
{
    // Must be listening before DoOpen, which sends its query while connecting.
    LoopbackDns dns;
    ASSERT_TRUE(dns.bound());
    RawServer server([](RawConnection& c) {
        c.send("220 named\r\n");
        c.readLine();
        c.send("221 bye\r\n");
    });
    testsupport::FakeStore store;
    // The device resolver takes its name server from this setting, which leads the lookup to the
    // local one above.
    store.set("network", "dns01", "127.0.0.1");
    smtp client;
    EXPECT_GT(client.DoOpen("mail.example.net", server.portText().c_str()), 0);
    EXPECT_EQ(client.connected, 1);
    // At least one, since a resolver may ask more than once. The count shows that the address came
    // from this name server.
    EXPECT_GE(dns.queries(), 1);
    client.DoClose();
}
