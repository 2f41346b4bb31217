// The FTP client against a scripted server: what it sends, where its data
// connections go, and how it judges the replies, including odd ones.
#include "ftp.h"
#include "upload_fixtures.h"

#include "raw_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

const char* kHost = "127.0.0.1";

// An FTP server whose replies the test chooses. It records the commands and
// the bytes stored under each name.
struct FakeFtp {
    // Each reply carries its own line ends, so a test can put several lines or a malformed reply
    // into one field.
    std::string greeting = "220 fake ftp\r\n";
    std::string userReply = "331 password please\r\n";
    std::string passReply = "230 logged in\r\n";
    std::string storReply = "150 go ahead\r\n";
    std::string finalReply = "226 stored\r\n";
    std::string pasvHost = "127,0,0,1"; // the address named in PASV replies
    bool intruderFirst = false;         // active mode: 127.0.0.2 connects to the client first

    std::vector<std::string> commands;
    std::map<std::string, std::string> files;
    // The start value tells an intruder that never connected from one that connected and got
    // nothing, which leaves an empty string.
    std::string intruderReceived = "(not connected)";

    // Gives the first recorded command that starts with verb, case included, or an empty string
    // when there is none; rfind at position 0 is a prefix test.
    std::string command(const std::string& verb) const
    {
        for (const auto& c : commands)
            if (c.rfind(verb, 0) == 0)
                return c;
        return {};
    }

    // The returned function works on this object's fields, so the FakeFtp has to outlive the
    // server that runs it. One call serves one control connection, from the greeting until quit or
    // an empty read.
    RawServer::Session session()
    {
        return [this](RawConnection& c) {
            c.send(greeting);
            int passiveListen = -1;
            std::string portHost;
            uint16_t port = 0;
            for (;;) {
                std::string line = c.readLine(5000);
                if (line.empty())
                    break;
                // On a bare line end find_last_not_of gives npos, which plus 1 wraps to 0, so the
                // line is emptied and no exception is thrown.
                line.erase(line.find_last_not_of("\r\n") + 1);
                commands.push_back(line);
                std::string verb = line.substr(0, line.find(' '));
                std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
                if (verb == "USER") {
                    c.send(userReply);
                } else if (verb == "PASS") {
                    c.send(passReply);
                } else if (verb == "TYPE") {
                    c.send("200 binary\r\n");
                } else if (verb == "CWD") {
                    c.send("250 changed\r\n");
                } else if (verb == "PASV") {
                    // The listener is open before the reply goes out, since the client may connect
                    // as soon as it has read the port. It is on kHost whatever pasvHost says, so a
                    // client that followed a foreign address would not reach it.
                    passiveListen = listenLocal(kHost, &port);
                    c.send("227 Entering Passive Mode (" + pasvHost + "," + std::to_string(port / 256) + "," +
                           std::to_string(port % 256) + ").\r\n");
                } else if (verb == "PORT") {
                    unsigned h[4], p[2];
                    std::sscanf(arg.c_str(), "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]);
                    portHost = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." + std::to_string(h[2]) + "." +
                        std::to_string(h[3]);
                    // The port travels as two decimal bytes, high byte first: PORT
                    // 127,0,0,1,195,80 means 195 * 256 + 80 = 50000 on 127.0.0.1.
                    port = uint16_t(p[0] * 256 + p[1]);
                    c.send("200 PORT ok\r\n");
                } else if (verb == "STOR") {
                    store(c, arg, passiveListen, portHost, port);
                    // A listener serves one STOR. Setting it back to -1 makes a further passive
                    // store need its own PASV, and keeps the code after the loop from closing the
                    // descriptor twice.
                    if (passiveListen >= 0)
                        close(passiveListen);
                    passiveListen = -1;
                } else if (verb == "quit" || verb == "QUIT") {
                    c.send("221 bye\r\n");
                    break;
                } else {
                    c.send("502 not here\r\n");
                }
            }
            if (passiveListen >= 0)
                close(passiveListen);
        };
    }

    // Plays the server's side of one STOR: data connection, preliminary reply, data, final reply.
    // A storReply that does not start with 1 is the whole answer, and finalReply is then not sent.
    void store(RawConnection& c, const std::string& name, int passiveListen, const std::string& portHost, uint16_t port)
    {
        if (storReply[0] != '1') {
            c.send(storReply);
            return;
        }
        int fd = -1;
        std::unique_ptr<RawConnection> intruder;
        if (passiveListen >= 0) {
            fd = acceptWithin(passiveListen, 5000);
        } else {
            // The intruder connects before the real server does, so a client that took the first
            // connection without checking its address would send the file to it.
            if (intruderFirst)
                intruder = std::make_unique<RawConnection>(connectFrom("127.0.0.2", portHost.c_str(), port));
            fd = connectFrom(kHost, portHost.c_str(), port);
        }
        c.send(storReply);
        if (fd < 0)
            return;
        RawConnection data(fd);
        // The client marks the end of the file by closing the data connection. The entry is
        // written before the final reply, so once the client has that reply the name is in files.
        files[name] = data.readToEnd(5000);
        if (intruder)
            intruderReceived = intruder->readToEnd(2000);
        c.send(finalReply);
    }
};

struct Session {
    explicit Session(FakeFtp& fake) : server(fake.session()) {}
    // Opens, logs in and sets the mode; false when any step failed.
    bool open(bool passive)
    {
        if (client.DoOpen(kHost, server.portText().c_str()) <= 0 || client.DoLogin("cam", "pw") != 230)
            return false;
        passive ? client.DoPASVMode() : client.DoPORTMode();
        return client.DoBinary() == 200;
    }
    RawServer server;
    ftp client;
};

} // namespace

TEST(FtpTransfer, PassiveConnectsToTheControlPeerAndTakes125Or150)
{
    BlockStoreFixture store;
    // The block numbers are out of order and the last block is short, so a client that read blocks
    // by number or in full would send other bytes than the 2048 + 2048 + 17 = 4113 expected.
    std::string clip = store.writeChain({9, 2, 4000}, {2048, 2048, 17}, 3);
    std::string jpeg;
    auto record = chipJpegRecord(100, 3, &jpeg);
    // Pins the fixture: the picture is 3188 bytes and begins at byte 20 of the record, so the
    // comparison of stored files below also checks that the 20 bytes before it were left out.
    ASSERT_EQ(jpeg.size(), 3188u);
    ASSERT_EQ(0, std::memcmp(jpeg.data(), record.data() + 20, jpeg.size()));

    struct Case {
        const char* pasvHost;
        const char* storReply;
    } cases[] = {
        {"127,0,0,1", "150 Ok to send data.\r\n"},
        // An address the server names is not followed: the data goes to the control peer.
        {"10,9,8,7", "125 Data connection already open.\r\n"},
        {"192,168,1,20", "150-multi\r\n150 line\r\n"},
    };
    for (const auto& c : cases) {
        FakeFtp fake;
        fake.pasvHost = c.pasvHost;
        fake.storReply = c.storReply;
        {
            Session s(fake);
            ASSERT_TRUE(s.open(true)) << c.pasvHost;
            EXPECT_EQ(s.client.DoCD("alarm/cam1"), 250);
            EXPECT_EQ(s.client.DoPutBlock(store.blocks(), store.entries(), 9, 4000, "video_tri.pes"), 226);
            EXPECT_EQ(s.client.DoPutBlock(record.data(), "snapshot_tri.jpg"), 226);
            EXPECT_EQ(s.client.dataSock, -1);
            s.client.DoClose();
        }
        EXPECT_EQ(fake.files["video_tri.pes"], clip) << c.pasvHost;
        EXPECT_EQ(fake.files["snapshot_tri.jpg"], jpeg) << c.pasvHost;
        EXPECT_EQ(fake.command("CWD"), "CWD alarm/cam1");
        EXPECT_EQ(fake.command("quit"), "quit");
    }
}

TEST(FtpTransfer, ActiveModeListensOnControlAddressAndTakesOnlyTheServer)
{
    BlockStoreFixture store;
    std::string clip = store.writeChain({5}, {1234}, 4);
    FakeFtp fake;
    fake.intruderFirst = true;
    {
        Session s(fake);
        ASSERT_TRUE(s.open(false));
        // A clip of one block is that block's bytes.
        EXPECT_EQ(s.client.DoPutBlock(store.blocks(), store.entries(), 5, 5, "one.pes"), 226);
        EXPECT_EQ(s.client.listenSock, -1);
        s.client.DoClose();
    }
    EXPECT_EQ(fake.files["one.pes"], clip);
    EXPECT_EQ(fake.intruderReceived, "") << "the connection from another address got data";
    // Only the address is compared, which has to be that of the control connection; the port is
    // the client's choice.
    EXPECT_EQ(fake.command("PORT").rfind("PORT 127,0,0,1,", 0), 0u) << fake.command("PORT");
}

// DoPutBlock gives the final reply's code on success, here 250, and -1 for a refusal either at
// STOR or after the data. The cases refused at STOR leave finalReply empty, since the fake returns
// before sending it.
TEST(FtpTransfer, RefusedStoresAreFailures)
{
    std::string jpeg;
    auto record = chipJpegRecord(40, 0, &jpeg);
    struct Case {
        const char* what;
        bool passive;
        const char* storReply;
        const char* finalReply;
        int expected;
    } cases[] = {
        {"STOR refused", true, "550 Permission denied.\r\n", "", -1},
        {"STOR refused (active)", false, "553 Could not create file.\r\n", "", -1},
        {"refused after the data", true, "150 go\r\n", "452 Insufficient storage.\r\n", -1},
        {"refused after the data (active)", false, "150 go\r\n", "552 Exceeded storage.\r\n", -1},
        {"final 250", true, "125 go\r\n", "250 done\r\n", 250},
    };
    for (const auto& c : cases) {
        FakeFtp fake;
        fake.storReply = c.storReply;
        fake.finalReply = c.finalReply;
        Session s(fake);
        ASSERT_TRUE(s.open(c.passive)) << c.what;
        EXPECT_EQ(s.client.DoPutBlock(record.data(), "a.jpg"), c.expected) << c.what;
        EXPECT_EQ(s.client.dataSock, -1) << c.what;
        EXPECT_EQ(s.client.listenSock, -1) << c.what;
        // The control connection is still in step: the next command gets its own reply.
        EXPECT_EQ(s.client.DoCD("next"), 250) << c.what;
        s.client.DoClose();
    }
}

TEST(FtpTransfer, BadContentAndNamesAreRefusedBeforeStor)
{
    BlockStoreFixture store;
    // Block 2 ends this chain, so the clip from 1 to 3 asked for below names an end that the chain
    // does not reach.
    store.writeChain({1, 2}, {10, 10}, 5);
    std::string jpeg;
    auto good = chipJpegRecord(10, 1, &jpeg);
    auto noPicture = good;
    // Bytes 2 and 3 hold the picture's length in units, low byte first: zero means no picture, and
    // ff 09 below is 0x09ff = 2559.
    noPicture[2] = 0;
    noPicture[3] = 0;
    auto tooLong = good;
    tooLong[2] = 0xff;
    tooLong[3] = 0x09; // 2559 units: more than the record holds
    char lines[2][ftp::kFileLineWidth] = {"first", "second"};

    FakeFtp fake;
    Session s(fake);
    EXPECT_EQ(s.client.DoPutBlock(good.data(), "early.jpg"), -1) << "not connected yet";
    ASSERT_TRUE(s.open(true));
    EXPECT_EQ(s.client.DoPutBlock(noPicture.data(), "a.jpg"), -1);
    EXPECT_EQ(s.client.DoPutBlock(tooLong.data(), "a.jpg"), -1);
    EXPECT_EQ(s.client.DoPutBlock(nullptr, "a.jpg"), -1);
    // Sent as it stands, the name would end the STOR line and make DELE important.jpg a command of
    // its own.
    EXPECT_EQ(s.client.DoPutBlock(good.data(), "a.jpg\r\nDELE important.jpg"), -1);
    EXPECT_EQ(s.client.DoPutBlock(good.data(), ""), -1);
    EXPECT_EQ(s.client.DoPutBlock(store.blocks(), store.entries(), 1, 3, "broken.pes"), -1);
    EXPECT_EQ(s.client.DoPutFileBlock("x.txt\n", lines, 2), -1);
    EXPECT_EQ(s.client.DoPutFileBlock("x.txt", lines, 0), -1);
    EXPECT_EQ(s.client.DoCD("up\r\nDELE x"), -1);
    // Lines go out without their terminators, one after the other.
    EXPECT_EQ(s.client.DoPutFileBlock("x.txt", lines, 2), 1);
    s.client.DoClose();
    // The size is checked before files is indexed, because operator[] would add a missing name.
    // One entry shows that no refused call stored anything.
    EXPECT_EQ(fake.files.size(), 1u);
    EXPECT_EQ(fake.files["x.txt"], "firstsecond");
    EXPECT_EQ(fake.command("DELE"), "");
}

// A 230 to USER ends the login without PASS. For the name with a line break the fake would answer
// 230 as well, so -1 shows that the client itself refused the name.
TEST(FtpDialogue, Login)
{
    struct Case {
        const char* what;
        const char* user;
        const char* userReply;
        const char* passReply;
        int expected;
        bool passSent;
    } cases[] = {
        {"no password asked", "anonymous", "230 welcome\r\n", "", 230, false},
        {"password accepted", "cam", "331 password\r\n", "230 welcome\r\n", 230, true},
        {"password refused", "cam", "331 password\r\n", "530 Login incorrect.\r\n", -1, true},
        {"user refused", "cam", "530 no\r\n", "", -1, false},
        {"line break in the name", "cam\r\nDELE x", "230 welcome\r\n", "", -1, false},
    };
    for (const auto& c : cases) {
        FakeFtp fake;
        fake.userReply = c.userReply;
        fake.passReply = c.passReply;
        {
            RawServer server(fake.session());
            ftp client;
            ASSERT_GT(client.DoOpen(kHost, server.portText().c_str()), 0);
            EXPECT_EQ(client.DoLogin(c.user, "pw"), c.expected) << c.what;
            client.DoClose();
        }
        EXPECT_EQ(fake.command("PASS") == "PASS pw", c.passSent) << c.what;
        EXPECT_EQ(fake.command("DELE"), "") << c.what;
    }
}

TEST(FtpDialogue, RepliesFromOddServers)
{
    struct Case {
        const char* what;
        std::string greeting;
        bool opens;
    } cases[] = {
        {"multi-line greeting", "220-Welcome\r\n220-to the\r\n220 server\r\n", true},
        {"over-long greeting line", "220 " + std::string(5000, 'x') + "\r\n", true},
        {"greeting with an error code", "421 Too many users\r\n", false},
        {"not a reply", "SSH-2.0-OpenSSH\r\n", false},
    };
    for (const auto& c : cases) {
        FakeFtp fake;
        fake.greeting = c.greeting;
        // A greeting that must not open is followed by a close, so the client is not left waiting
        // for more; the others get the full dialogue.
        RawServer server(c.opens ? fake.session() : [&](RawConnection& conn) {
            conn.send(c.greeting);
            conn.close();
        });
        ftp client;
        bool opened = client.DoOpen(kHost, server.portText().c_str()) > 0;
        EXPECT_EQ(opened, c.opens) << c.what;
        // The 5000-character greeting has to be cut to the buffer's capacity and the rest of the
        // line dropped, or the next reply would begin with it.
        EXPECT_LE(std::strlen(client.buffer), size_t(ftp::kLineCapacity));
        if (opened) {
            // The reply after an over-long line is read in step.
            EXPECT_EQ(client.DoLogin("cam", "pw"), 230) << c.what;
            EXPECT_EQ(client.DoBinary(), 200) << c.what;
            EXPECT_EQ(client.transferType, ftp::kBinary);
        }
        client.DoClose();
        EXPECT_EQ(client.controlSock, -1);
        EXPECT_EQ(client.connected, 0);
    }

    // Closes in the middle of a transfer's dialogue.
    RawServer closing([](RawConnection& c) {
        c.send("220 hi\r\n");
        c.readLine();
        c.send("230 ok\r\n");
        c.readLine();
        c.send("200 ok\r\n");
        c.readLine();
        // The reply breaks off before the port, so no data connection can be made; the store has
        // to fail and leave no socket open.
        c.send("227 Entering Passive Mode (127,0,0,1,");
        c.close();
    });
    ftp client;
    ASSERT_GT(client.DoOpen(kHost, closing.portText().c_str()), 0);
    EXPECT_EQ(client.DoLogin("anonymous", ""), 230);
    client.DoPASVMode();
    std::string jpeg;
    auto record = chipJpegRecord(10, 0, &jpeg);
    EXPECT_EQ(client.DoPutBlock(record.data(), "a.jpg"), -1);
    EXPECT_EQ(client.dataSock, -1);
    client.DoClose();
}
