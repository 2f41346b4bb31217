// The discovery protocol from its tables: datagram answers, the TCP session
// and the text dump, on fixed device facts.
#include "device_facts.h"
#include "kivocmd_protocol.h"
#include "tcp_client.h"
#include "tcp_session.h"
#include "udp_answer.h"

#include "byte_order.h"
#include "md5.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The three boot block words have four different bytes each, so a wrong byte order shows in the
// boot search reply.
DeviceFacts sampleFacts()
{
    DeviceFacts f;
    f.modelName = "Q8";
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x01, 0x02, 0x03};
    std::copy(mac, mac + 6, f.mac);
    f.serial = 42;
    f.ipAddress = "192.168.127.100";
    f.netmask = "255.255.255.0";
    f.gateway = "192.168.127.1";
    f.firmwareWord = 0x01020300;
    f.memorySize = 64;
    f.biosVersion = 0x01020304;
    f.productionFlag = 0x11223344;
    f.burnTime = 0x0a0b0c0d;
    return f;
}

LiveValues sampleLive()
{
    LiveValues v;
    v.httpPort = 8080;
    v.httpPortText = "8080";
    v.dns1 = "192.168.127.53";
    v.dns2 = "";
    v.hostName = "Lobby <east>";
    v.firmwareVersion = "1.2.3";
    return v;
}

// A request: command, length field, id 0x1234, then body bytes, padded with
// zeros to `size` datagram bytes (size 0: exactly the length field).
Bytes request(uint8_t command, uint16_t length, Bytes body = {}, size_t size = 0)
{
    // The datagram may be longer than its length field says. With length 12 and a body of 18
    // bytes, whole is 24, which lets a case place data beyond the stated end.
    const size_t whole = std::max<size_t>(length, 6 + body.size());
    // Never under 6 bytes, because the header is stored below without a further check.
    Bytes b(std::max<size_t>(6, size != 0 ? size : whole), 0);
    b[0] = command;
    storeBe16(&b[2], length);
    storeBe16(&b[4], 0x1234);
    // A body that does not fit into the chosen size is cut.
    std::copy_n(body.begin(), std::min(body.size(), b.size() - 6), b.begin() + 6);
    return b;
}

// A directed request carrying device type and serial number at 22 and 24.
Bytes directed(uint8_t command, uint16_t length, uint16_t type = 0x8001, uint16_t serial = 42)
{
    // At least 26 bytes, so that the serial number at 24 and 25 lies inside the datagram even for
    // a shorter length field.
    Bytes b = request(command, length, {}, std::max<size_t>(length, 26));
    storeBe16(&b[22], type);
    storeBe16(&b[24], serial);
    return b;
}

std::optional<DatagramAnswer> answer(const Bytes& datagram, const DeviceFacts& facts = sampleFacts())
{
    in_addr from{};
    inet_pton(AF_INET, "192.168.127.7", &from);
    return answerDatagram(datagram.data(), datagram.size(), from, facts, [] { return sampleLive(); });
}

// When answered is false, the fields after it are not compared.
struct DatagramCase {
    const char* name;
    Bytes datagram;
    bool answered;
    uint8_t code, status;
    size_t length;
    bool broadcast;
};

// Apart from the identity search, 0x48 answered by 0xC9, an expected reply code is the command
// with its top bit set, such as 0x33 and 0xB3. Searches are answered by broadcast and directed
// commands are not. A reply with a status other than 0 is the 18-byte header alone.
TEST(DiscoveryDatagram, AnswersByTheCommandTable)
{
    const Bytes ownMac = {0x02, 0x00, 0x00, 0x01, 0x02, 0x03};
    const Bytes otherMacs = {0x02, 0, 0, 0, 0, 9, 0x02, 0, 0, 0, 0, 8};
    // Puts the device's own address between the two others: 18 bytes of list, so a length of 24
    // covers all three. With length 12 only the first address belongs to the request, and the
    // device answers although its own address follows in the same datagram.
    Bytes withOwnSecond = otherMacs;
    withOwnSecond.insert(withOwnSecond.begin() + 6, ownMac.begin(), ownMac.end());
    // Status 7 stands for a length the command does not allow and 4 for a command that is not
    // supported. Silence is expected when type or serial number differ, when the command already
    // has its top bit set, and when the datagram is shorter than its length field, too short for
    // the fields needed, or 513 bytes long.
    const DatagramCase cases[] = {
        {"info search", request(0x01, 6), true, 0x81, 0, 98, true},
        {"identity search answers 0xC9", request(0x48, 6), true, 0xC9, 0, 64, true},
        {"boot search", request(0x4a, 6), true, 0xCA, 0, 30, true},
        {"search listing other devices", request(0x01, 18, otherMacs), true, 0x81, 0, 98, true},
        {"search excluding this device", request(0x01, 24, withOwnSecond), false, 0, 0, 0, false},
        {"exclusion beyond the request length is not read", request(0x01, 12, withOwnSecond), true, 0x81, 0, 98, true},
        {"search length 5", request(0x01, 5, {}, 6), true, 0x81, 7, 18, true},
        {"search length 199", request(0x01, 199), true, 0x81, 7, 18, true},
        {"directed unsupported command", directed(0x40, 0x1c), true, 0xC0, 4, 18, false},
        {"directed command below its length", directed(0x33, 0x1c), true, 0xB3, 7, 18, false},
        {"directed command outside the range", directed(0x10, 0x1c), true, 0x90, 4, 18, false},
        {"directed to another serial", directed(0x40, 0x1c, 0x8001, 43), false, 0, 0, 0, false},
        {"directed to another device type", directed(0x40, 0x1c, 0x8002), false, 0, 0, 0, false},
        {"another device's reply", directed(0xC0, 0x1c), false, 0, 0, 0, false},
        {"directed without its identity fields", request(0x40, 20), false, 0, 0, 0, false},
        {"length beyond the bytes received", request(0x01, 40, {}, 20), false, 0, 0, 0, false},
        {"oversized datagram", request(0x01, 6, {}, 513), false, 0, 0, 0, false},
        {"five bytes", Bytes{0x01, 0, 0, 5, 0}, false, 0, 0, 0, false},
    };
    for (const DatagramCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<DatagramAnswer> a = answer(c.datagram);
        ASSERT_EQ(a.has_value(), c.answered);
        // Cases without an answer end here, before the reply is read.
        if (!a)
            continue;
        // Fatal on a mismatch, so that the reads below do not run past a shorter reply.
        ASSERT_EQ(a->bytes.size(), c.length);
        EXPECT_EQ(a->bytes[0], c.code);
        EXPECT_EQ(a->bytes[1], c.status);
        // The length field has to agree with the number of bytes really sent.
        EXPECT_EQ(loadBe16(&a->bytes[2]), c.length);
        EXPECT_EQ(a->broadcast, c.broadcast);
    }
}

// Checks the info reply field by field at fixed offsets, then the payloads of the identity and
// boot searches, which start at byte 18. Numbers are big-endian except for the three words of the
// boot search.
TEST(DiscoveryDatagram, ReplyHeaderAndPayloadsCarryTheFacts)
{
    std::optional<DatagramAnswer> info = answer(request(0x01, 6));
    ASSERT_TRUE(info);
    const Bytes& r = info->bytes;
    EXPECT_EQ(loadBe16(&r[4]), 0x1234) << "request id echoed";
    EXPECT_EQ(loadBe32(&r[6]), 8080u) << "HTTP port";
    EXPECT_EQ(loadBe16(&r[10]), 0x8001);
    EXPECT_EQ(loadBe16(&r[12]), 42);
    EXPECT_EQ(Bytes(r.begin() + 14, r.begin() + 18), (Bytes{192, 168, 127, 7})) << "requester";
    EXPECT_EQ(loadBe16(&r[18]), 1);
    EXPECT_EQ(loadBe16(&r[20]), 0x0080);
    EXPECT_EQ(loadBe32(&r[22]), 0x01020300u);
    EXPECT_EQ(r[26], 0);
    EXPECT_EQ(r[27], 1);
    // The name field is 30 bytes wide, so "Q8" is followed by 28 zeros.
    EXPECT_EQ(std::string(r.begin() + 28, r.begin() + 58), std::string("Q8") + std::string(28, '\0'));
    EXPECT_EQ(Bytes(r.begin() + 58, r.begin() + 74), Bytes(16, 0));
    EXPECT_EQ(Bytes(r.begin() + 74, r.begin() + 94),
              (Bytes{192, 168, 127, 100, 255, 255, 255, 0, 192, 168, 127, 1, 192, 168, 127, 53, 255, 255, 255, 255}))
        << "address, mask, gateway, DNS 1, and an empty DNS 2 as 255.255.255.255";
    EXPECT_EQ(Bytes(r.begin() + 94, r.end()), Bytes(4, 0));

    DeviceFacts longName = sampleFacts();
    // 45 characters are more than the identity reply holds: 18 header bytes, 6 of MAC and 40 of
    // name make its 64 bytes.
    longName.modelName = std::string(45, 'M');
    std::optional<DatagramAnswer> identity = answer(request(0x48, 6), longName);
    ASSERT_TRUE(identity);
    EXPECT_EQ(Bytes(identity->bytes.begin() + 18, identity->bytes.begin() + 24),
              (Bytes{0x02, 0x00, 0x00, 0x01, 0x02, 0x03}));
    EXPECT_EQ(std::string(identity->bytes.begin() + 24, identity->bytes.end()), std::string(40, 'M'));

    std::optional<DatagramAnswer> boot = answer(request(0x4a, 6));
    ASSERT_TRUE(boot);
    // Three words of four bytes after the header make up the 30 bytes; the first, 0x01020304, is
    // sent as 04 03 02 01.
    EXPECT_EQ(Bytes(boot->bytes.begin() + 18, boot->bytes.end()),
              (Bytes{0x04, 0x03, 0x02, 0x01, 0x44, 0x33, 0x22, 0x11, 0x0d, 0x0c, 0x0b, 0x0a}))
        << "boot loader version, production flag, burn-in time, little-endian";
}

TEST(DiscoveryDatagram, NoAnswerWhenTheStoreCannotBeRead)
{
    // The same request gets a 98-byte reply when live values are there, so the silence comes from
    // the empty result alone.
    Bytes datagram = request(0x01, 6);
    in_addr from{};
    EXPECT_FALSE(answerDatagram(datagram.data(), datagram.size(), from, sampleFacts(),
                                [] { return std::optional<LiveValues>(); }));
}

TEST(DiscoveryFacts, StoreTextsAndTextDump)
{
    uint8_t mac[6];
    ASSERT_TRUE(parseMacText("02:00:0a:FF:02:03", mac));
    EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x02, 0x00, 0x0a, 0xff, 0x02, 0x03}));
    // 1FF is 511, which no longer fits into one byte.
    EXPECT_FALSE(parseMacText("02:00:0a:1FF:02:03", mac)) << "a part above 255";
    EXPECT_FALSE(parseMacText("02:00:0a", mac));
    EXPECT_EQ(firmwareWordOf("1.2.3"), 0x01020300u);
    // The third part is missing and counts as 0; 10 is written as 0x0a.
    EXPECT_EQ(firmwareWordOf("2.10"), 0x020a0000u);

    EXPECT_EQ(textDumpOf(sampleFacts(), sampleLive()),
              "Model\tQ8\nSDRAM Size\t64M\nName\tLobby <east>\nIP Address\t192.168.127.100\n"
              "Netmask\t255.255.255.0\nGateway\t192.168.127.1\nMAC Address\t02:00:00:01:02:03\n"
              "Serial No\t00042\nFirmware Ver.\t1.2.3\nBios Ver.\t1.2.3\nHttp port\t8080\n");
    // Name, host and version alone come to 660 characters, so the dump has to be cut to reach 512.
    DeviceFacts huge = sampleFacts();
    huge.modelName = std::string(60, 'M');
    LiveValues live = sampleLive();
    live.hostName = std::string(300, 'h');
    live.firmwareVersion = std::string(300, 'f');
    EXPECT_EQ(textDumpOf(huge, live).size(), 512u);
}

// The fixed random number and password let a test work out a valid proof in advance. A write is
// noted before its result is returned, so one that is set to fail still appears in writes.
class FakeBackend : public TcpBackend {
public:
    uint32_t randomNumber() override { return 0xA1B2C3D4; }
    std::string textDump() override { return "Model\tQ8\n"; }
    std::string adminPassword() override { return "factory1"; }
    bool productionWrite(uint32_t flag, uint32_t burnTime) override
    {
        writes.push_back({flag, burnTime});
        return writeSucceeds;
    }
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    bool writeSucceeds = true;
};

// The production write of flag 1 and time 0x12345678, proved against the number.
Bytes productionWrite(uint32_t number, const std::string& password)
{
    // The command and two 0xee bytes are followed by flag and time, both little-endian: 11 bytes,
    // to which the digest adds 16 for a frame of 27.
    Bytes frame = {0x23, 0xee, 0xee, 0x01, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12};
    uint8_t n[4];
    // The proof hashes the number in the byte order in which the 0x14 reply sends it, A1 B2 C3 D4,
    // and then the password.
    storeBe32(n, number);
    MD5Context context;
    our_MD5Init(&context);
    our_MD5Update(&context, n, 4);
    our_MD5Update(&context, password.data(), password.size());
    uint8_t digest[16];
    our_MD5Final(digest, &context);
    frame.insert(frame.end(), digest, digest + 16);
    return frame;
}

Bytes feed(TcpSession& session, const Bytes& bytes) { return session.feed(bytes.data(), bytes.size()); }

// The order of the requests matters, as the hello changes what the session answers. The random
// number is preceded by its count, 4, and the dump by a two-byte length, here 0x0009 for the nine
// characters of the text. A refused or unknown command is answered by its code and 0.
TEST(DiscoveryTcp, HelloRandomAndTextDump)
{
    FakeBackend backend;
    TcpSession session(backend);
    EXPECT_EQ(feed(session, {0x14}), (Bytes{0x14, 0x04, 0xA1, 0xB2, 0xC3, 0xD4}));
    EXPECT_EQ(feed(session, {0x21}), (Bytes{0x21, 0x00, 0x09, 'M', 'o', 'd', 'e', 'l', '\t', 'Q', '8', '\n'}));
    EXPECT_EQ(feed(session, {0x55}), (Bytes{0x55, 0x00})) << "unknown command";
    EXPECT_FALSE(session.greeted());
    EXPECT_EQ(feed(session, {0x00}), (Bytes{0x00, 0x01}));
    EXPECT_TRUE(session.greeted());
    EXPECT_EQ(feed(session, {0x21}), (Bytes{0x21, 0x00})) << "the dump is served before the hello only";
}

// The second reply byte is 0 when the write is refused, 1 when it is done and 0xff when the
// backend reports a failure. A refused write must not reach the backend at all, which the expected
// count of 0 checks.
TEST(DiscoveryTcp, ProductionWriteNeedsTheHelloAndTheProof)
{
    struct Case {
        const char* name;
        std::vector<Bytes> before; // requests sent first
        Bytes write;
        bool writeSucceeds;
        Bytes reply;
        size_t writes;
    };
    // Matches the number and the password that FakeBackend gives out, so a refusal in the first
    // two cases comes from the missing step and not from the proof.
    const Bytes proved = productionWrite(0xA1B2C3D4, "factory1");
    const Case cases[] = {
        {"before the hello", {{0x14}}, proved, true, {0x23, 0x00}, 0},
        {"without a random number", {{0x00}}, proved, true, {0x23, 0x00}, 0},
        {"proof with another password",
         {{0x14}, {0x00}},
         productionWrite(0xA1B2C3D4, "factory2"),
         true,
         {0x23, 0x00},
         0},
        {"proof against another number",
         {{0x14}, {0x00}},
         productionWrite(0xA1B2C3D5, "factory1"),
         true,
         {0x23, 0x00},
         0},
        {"proved", {{0x14}, {0x00}}, proved, true, {0x23, 0x01}, 1},
        {"proved, flash write fails", {{0x14}, {0x00}}, proved, false, {0x23, 0xff}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        backend.writeSucceeds = c.writeSucceeds;
        // Each case has its own session, so a hello or number from an earlier case cannot help a
        // later one.
        TcpSession session(backend);
        for (const Bytes& b : c.before)
            feed(session, b);
        EXPECT_EQ(feed(session, c.write), c.reply);
        ASSERT_EQ(backend.writes.size(), c.writes);
        if (c.writes == 1) {
            // The frame carries 01 00 00 00 and 78 56 34 12, so these values also confirm the
            // little-endian reading.
            EXPECT_EQ(backend.writes[0].first, 1u);
            EXPECT_EQ(backend.writes[0].second, 0x12345678u);
        }
    }
}

// A read may hold several requests or only part of one. The session has to answer the complete
// ones and keep the rest until the following bytes arrive.
TEST(DiscoveryTcp, RequestsAreFramedByCommand)
{
    FakeBackend backend;
    TcpSession session(backend);
    const Bytes write = productionWrite(0xA1B2C3D4, "factory1");
    // A number request and a hello, followed by only 5 of the write's 27 bytes.
    Bytes first = {0x14, 0x00};
    first.insert(first.end(), write.begin(), write.begin() + 5);
    EXPECT_EQ(feed(session, first), (Bytes{0x14, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x00, 0x01}))
        << "two requests in one read, the third still incomplete";
    EXPECT_TRUE(backend.writes.empty());
    EXPECT_EQ(feed(session, Bytes(write.begin() + 5, write.end())), (Bytes{0x23, 0x01}));
    ASSERT_EQ(backend.writes.size(), 1u);
    // The identical frame is refused the second time because its number has been used up by the
    // first write.
    EXPECT_EQ(feed(session, write), (Bytes{0x23, 0x00})) << "a number proves one write only";
    EXPECT_EQ(backend.writes.size(), 1u);
}

} // namespace
// When the one TCP connection is dropped, on a clock the test drives: a peer
// that trickles bytes is dropped at the whole-connection bound, a silent one
// at the idle bound unless a byte is waiting to be read.
TEST(DiscoveryTcp, ConnectionIsDroppedWhenSilentOrHeldTooLong)
{
    struct Case {
        const char* name;
        int byteEverySeconds; // 0: the peer sends nothing
        bool bytesWaiting;    // what the loop saw readable at each check
        int droppedAtSecond;
    };
    const Case cases[] = {
        {"silent", 0, false, kivocmd::kIdleSeconds},
        {"silent, a byte waiting at the idle deadline", 0, true, kivocmd::kConnectionSeconds},
        {"a byte every 4 s", 4, false, kivocmd::kConnectionSeconds},
        {"a byte every second", 1, false, kivocmd::kConnectionSeconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The client serves one end and the test plays the peer on the other, without a real
        // network connection.
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        FakeBackend backend;
        TcpClient client;
        // Time starts at the clock's zero point and moves only through the values passed in, so
        // the test waits for nothing.
        const TcpClient::Clock::time_point accepted{};
        client.take(ends[0], backend, accepted);
        int droppedAt = -1;
        // Runs to twice the connection bound, so a connection that is never dropped leaves
        // droppedAt at -1 and fails the comparison instead of looping on.
        for (int second = 1; second <= 2 * kivocmd::kConnectionSeconds && droppedAt < 0; ++second) {
            const auto now = accepted + std::chrono::seconds(second);
            // The first test also keeps the remainder from dividing by zero for a silent peer. The
            // byte is served before expired is asked for the same second, so it counts as activity
            // by then.
            if (c.byteEverySeconds && second % c.byteEverySeconds == 0) {
                const uint8_t hello = kivocmd::kHello;
                ASSERT_EQ(write(ends[1], &hello, 1), 1);
                ASSERT_TRUE(client.serve(now));
                uint8_t reply[2];
                // Reading the two-byte answer shows that the hello was handled, and leaves the
                // socket empty for the next round.
                ASSERT_EQ(read(ends[1], reply, sizeof reply), 2);
            }
            if (client.expired(now, c.bytesWaiting))
                droppedAt = second;
        }
        EXPECT_EQ(droppedAt, c.droppedAtSecond);
        close(ends[1]);
    }
}
