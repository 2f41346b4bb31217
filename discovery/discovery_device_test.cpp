// discoverd and devupnp started by ctlhub in a device root, met by clients
// written from the protocol tables and by the usual UPnP tools.
#include "bounded_waits.h"
#include "device_under_test.h"

#include "boot_block_layout.h"
#include "boot_config.h"
#include "byte_order.h"
#include "md5.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::DeviceUnderTest;
using testsupport::eventually;
using testsupport::runChild;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kDiscoveryPort = 4000;
constexpr char kPassword[] = "factory1";
const Bytes kDeviceMac = {0x02, 0x00, 0x00, 0x01, 0x02, 0x03}; // the board image's
constexpr uint16_t kDeviceSerial = 1;

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// UDP request: u8 command, u8 0, u16 length, u16 id, then the body; the
// datagram holds `size` bytes (0: the length), at least the 6 of the header.
Bytes request(uint8_t command, uint16_t length, uint16_t id, const Bytes& body = {}, size_t size = 0)
{
    // With no size given, a body longer than the stated length still goes out whole. With one, the
    // datagram may be shorter than it claims: length 40 and size 20 send 20 bytes, and the copy
    // below clips the body to what fits.
    Bytes b(std::max<size_t>(6, size != 0 ? size : std::max<size_t>(length, 6 + body.size())), 0);
    b[0] = command;
    storeBe16(&b[2], length);
    storeBe16(&b[4], id);
    std::copy_n(body.begin(), std::min(body.size(), b.size() - 6), b.begin() + 6);
    return b;
}

// A request for one device. The type and serial number occupy bytes 22 to 25, so length must be at
// least 26 or the stores would run past the vector; callers pass 0x1c, which is 28.
Bytes directed(uint8_t command, uint16_t length, uint16_t id)
{
    Bytes b = request(command, length, id);
    storeBe16(&b[22], 0x8001);
    storeBe16(&b[24], kDeviceSerial);
    return b;
}

// A configuration utility on this host: any port, broadcast replies included.
class UdpClient {
public:
    UdpClient()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any);
    }
    ~UdpClient() { close(fd_); }
    void send(const Bytes& datagram)
    {
        sockaddr_in to = loopback(kDiscoveryPort);
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next reply to a request not answered before: a search repeated until
    // the device came up may still be answered after the first reply.
    std::optional<Bytes> receive(int timeoutMs = 5000)
    {
        // timeoutMs limits each wait, not the whole call; the count ends the loop if repeated
        // answers keep coming.
        for (int repeats = 0; repeats < 1000; ++repeats) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) != 1)
                return std::nullopt;
            Bytes b(2048);
            ssize_t n = recv(fd_, b.data(), b.size(), 0);
            if (n < 0)
                return std::nullopt;
            b.resize(static_cast<size_t>(n));
            if (b.size() < 6)
                return b;
            // insert reports true only for an id not seen before. Each request on one client
            // therefore needs its own id: a reused one would have its reply dropped here as a
            // repeat.
            if (answered_.insert(loadBe16(&b[4])).second)
                return b;
        }
        return std::nullopt;
    }
    std::optional<Bytes> ask(const Bytes& datagram)
    {
        send(datagram);
        return receive();
    }

private:
    int fd_;
    std::set<uint16_t> answered_;
};

class TcpClient {
public:
    TcpClient()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = loopback(kDiscoveryPort);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~TcpClient() { close(fd_); }
    bool connected() const { return connected_; }
    // Sends the request and collects up to replyLength bytes, returning fewer when the peer closes
    // or is silent for five seconds. An empty request sends nothing and only reads on.
    Bytes ask(const Bytes& request, size_t replyLength)
    {
        ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        Bytes reply;
        while (reply.size() < replyLength) {
            pollfd p{fd_, POLLIN, 0};
            uint8_t buffer[1024];
            if (poll(&p, 1, 5000) != 1)
                break;
            // Never takes more than was asked for, so the rest of a longer reply stays in the
            // socket for the next call.
            ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, replyLength - reply.size()), 0);
            if (n <= 0)
                break;
            reply.insert(reply.end(), buffer, buffer + n);
        }
        return reply;
    }

private:
    int fd_;
    bool connected_ = false;
};

uint32_t loadLe32(const uint8_t* p)
{
    // The bytes are widened before the shift, as an int would overflow for a top byte of 0x80 or
    // more. Bytes 78 56 34 12 give 0x12345678.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// ctlhub on 127.0.0.1 with UPnP enabled; it starts discoverd and devupnp.
class DiscoveryDevice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device_.start({"ctlhub"})) << device_.failure(); }

    std::string hubLog() const { return device_.log("ctlhub"); }

    // discoverd answers once it has cached the facts and bound its ports.
    std::optional<Bytes> firstAnswer(UdpClient& client, const Bytes& datagram)
    {
        std::optional<Bytes> reply;
        // The same id goes out with every try. Late answers to the earlier tries are then
        // discarded by receive, and the later steps see only their own replies.
        eventually(
            [&] {
                client.send(datagram);
                return (reply = client.receive(100)).has_value();
            },
            20000ms);
        return reply;
    }

    // The boot block's items as ctlhub's reader sees them.
    static int32_t bootWord(int (BootIdentityCache::*read)(int32_t*))
    {
        // The start value -1 differs from both values the tests expect, 0 and 0x12345678, so a
        // read that stores nothing is noticed.
        BootIdentityCache fresh;
        int32_t value = -1;
        EXPECT_EQ((fresh.*read)(&value), 0);
        return value;
    }

    DeviceUnderTest device_{{{"network", "networktype", "2"},
                             {"network", "ipaddress", "127.0.0.1"},
                             {"network", "subnet", "255.0.0.0"},
                             {"upnp", "enable", "1"},
                             {"security", "userpass01", kPassword}}};
};

// Runs one client through served, ignored and refused requests. A request that must stay
// unanswered is followed by one that is answered, and the id of the next reply shows that nothing
// came in between, without waiting for a timeout.
TEST_F(DiscoveryDevice, UtilityFindsTheDeviceAndMalformedRequestsGetNoAnswer)
{
    UdpClient client;
    std::optional<Bytes> info = firstAnswer(client, request(0x01, 6, 1));
    ASSERT_TRUE(info) << hubLog() << device_.root.readFile("/tmp/discoverd_record.txt");
    const Bytes& r = *info;
    // 18 bytes of header and 80 of payload: 10 of leading words and flags, 30 for the model name,
    // 16 zeros, five addresses of 4 bytes and 4 zeros. The name thus starts at 28 and the
    // addresses at 28 + 30 + 16 = 74.
    ASSERT_EQ(r.size(), 98u);
    EXPECT_EQ(r[0], 0x81);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(loadBe16(&r[2]), 98);
    EXPECT_EQ(loadBe16(&r[4]), 1);
    EXPECT_EQ(loadBe32(&r[6]), 8080u);
    EXPECT_EQ(loadBe16(&r[10]), 0x8001);
    EXPECT_EQ(loadBe16(&r[12]), kDeviceSerial);
    EXPECT_EQ(Bytes(r.begin() + 14, r.begin() + 18), (Bytes{127, 0, 0, 1}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[28])), "Q8");
    EXPECT_EQ(Bytes(r.begin() + 74, r.begin() + 82), (Bytes{127, 0, 0, 1, 255, 0, 0, 0}));

    // A search that lists this device is not answered: the next reply is the next request's.
    Bytes listed = kDeviceMac;
    // A foreign address goes first, so the device must find itself in the second entry; 6 + 12
    // bytes make the length of 18.
    listed.insert(listed.begin(), {0x02, 0, 0, 0, 0, 9});
    client.send(request(0x01, 18, 2, listed));
    std::optional<Bytes> identity = client.ask(request(0x48, 6, 3));
    ASSERT_TRUE(identity);
    EXPECT_EQ(loadBe16(&(*identity)[4]), 3);
    EXPECT_EQ((*identity)[0], 0xC9);
    EXPECT_EQ(Bytes(identity->begin() + 18, identity->begin() + 24), kDeviceMac);

    struct Directed {
        uint8_t command;
        uint8_t status;
    };
    for (Directed d : {Directed{0x40, 4}, Directed{0x33, 7}, Directed{0x20, 4}}) {
        // Adding 0x100 keeps these ids apart from the small ones used elsewhere in the test.
        std::optional<Bytes> reply = client.ask(directed(d.command, 0x1c, 0x100 + d.command));
        ASSERT_TRUE(reply) << int(d.command);
        EXPECT_EQ(reply->size(), 18u);
        EXPECT_EQ((*reply)[0], d.command | 0x80);
        EXPECT_EQ((*reply)[1], d.status);
    }

    client.send(request(0x01, 40, 4, {}, 20));  // claims more than arrived
    client.send(request(0x01, 6, 5, {}, 1400)); // beyond the protocol's 512 bytes
    client.send({0x01, 0, 0, 5, 0});            // too short to be a request
    std::optional<Bytes> boot = client.ask(request(0x4a, 6, 7));
    ASSERT_TRUE(boot) << "discoverd still serves";
    EXPECT_EQ(loadBe16(&(*boot)[4]), 7);
    EXPECT_EQ(loadLe32(&(*boot)[18]), 0x01000000u) << "boot loader version";

    testsupport::ChildOptions inUserdisk;
    inUserdisk.workDir = device_.root.file("/userdisk");
    // The daemon started by ctlhub holds port 4000, so this one must fail and leave its reason in
    // the record file.
    EXPECT_NE(runChild({device_.root.file("/userdisk/discoverd"), "start"}, 10s, inUserdisk).status, 0)
        << "a second daemon cannot have the ports";
    EXPECT_NE(device_.root.readFile("/tmp/discoverd_record.txt").find("bind port 4000 Error"), std::string::npos);
    EXPECT_TRUE(client.ask(request(0x01, 6, 8))) << "the first one runs on";
}

TEST_F(DiscoveryDevice, ProductionToolWritesTheBootBlockThatCtlhubReadsAtBoot)
{
    UdpClient udp;
    // An answer over UDP means the ports are bound, which matters because the TCP client below
    // tries to connect only once.
    ASSERT_TRUE(firstAnswer(udp, request(0x4a, 6, 1)));
    TcpClient tool;
    ASSERT_TRUE(tool.connected());

    // The dump comes as its command byte, a big-endian length and the text. The first call stops
    // after those three bytes, and the second reads exactly the length they state.
    Bytes dumpHeader = tool.ask({0x21}, 3);
    ASSERT_EQ(dumpHeader.size(), 3u);
    EXPECT_EQ(dumpHeader[0], 0x21);
    Bytes text = tool.ask({}, loadBe16(&dumpHeader[1]));
    const std::string dump(text.begin(), text.end());
    for (const char* line : {"Model\tQ8\n", "IP Address\t127.0.0.1\n", "MAC Address\t02:00:00:01:02:03\n",
                             "Serial No\t00001\n", "Bios Ver.\t1.0.0\n", "Http port\t8080\n"})
        EXPECT_NE(dump.find(line), std::string::npos) << line << " in\n" << dump;

    // The new burn time 0x12345678 is stored low byte first in the last four bytes.
    Bytes write = {0x23, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12};
    Bytes unproved = write;
    // Padded with zeros to the 11 + 16 = 27 bytes of a proved write, so the refusal cannot come
    // from a short request.
    unproved.resize(27, 0);
    EXPECT_EQ(tool.ask(unproved, 2), (Bytes{0x23, 0x00})) << "before the hello";
    Bytes number = tool.ask({0x14}, 6);
    ASSERT_EQ(number.size(), 6u);
    EXPECT_EQ(tool.ask({0x00}, 2), (Bytes{0x00, 0x01}));
    MD5Context context;
    our_MD5Init(&context);
    // The proof is the MD5 of the four number bytes after the two-byte reply head, followed by the
    // password without its terminating zero.
    our_MD5Update(&context, &number[2], 4);
    our_MD5Update(&context, kPassword, std::strlen(kPassword));
    uint8_t proof[16];
    our_MD5Final(proof, &context);
    write.insert(write.end(), proof, proof + 16);
    EXPECT_EQ(tool.ask(write, 2), (Bytes{0x23, 0x01}));

    const std::string block = device_.root.readFile("/dev/mtd6");
    ASSERT_GE(block.size(), bootblock::kSize);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block.data());
    EXPECT_EQ(loadBe32(bytes + bootblock::kChecksumOffset), bootblock::checksum(bytes));
    EXPECT_EQ(bootWord(&BootIdentityCache::mpFlag), 0);
    EXPECT_EQ(bootWord(&BootIdentityCache::burnTime), 0x12345678);
    // The running daemon must also report the new values, not only the block. The boot payload
    // holds the version at 18, the flag at 22 and the time at 26.
    std::optional<Bytes> cached = udp.ask(request(0x4a, 6, 2));
    ASSERT_TRUE(cached);
    EXPECT_EQ(loadLe32(&(*cached)[22]), 0u);
    EXPECT_EQ(loadLe32(&(*cached)[26]), 0x12345678u);

    EXPECT_EQ(device_.stop("ctlhub"), 0) << hubLog();
    ASSERT_TRUE(device_.start({"ctlhub"})) << device_.failure();
    EXPECT_EQ(device_.live("system", "serialnumber"), "00001") << "ctlhub trusts the rewritten block";
    EXPECT_EQ(device_.live("system", "macaddress"), "02:00:00:01:02:03");
    // The new daemon needs time to come up, hence the repeated asking. The id is 3 because this
    // client already counts 1 and 2 as answered.
    std::optional<Bytes> restarted = firstAnswer(udp, request(0x4a, 6, 3));
    ASSERT_TRUE(restarted);
    EXPECT_EQ(loadLe32(&(*restarted)[26]), 0x12345678u) << "the new discoverd reads the written time";
}

// The description URL devupnp announces on address, from gssdp-discover's output.
std::string announcedLocation(const std::string& output, const std::string& address = "127.0.0.1")
{
    const std::string label = "Location: ";
    size_t at = output.find(label + "http://" + address + ":");
    if (at == std::string::npos)
        return "";
    at += label.size();
    // Without a newline, find gives npos and the rest of the output is taken; a URL cut short then
    // fails the test of its ending.
    std::string url = output.substr(at, output.find('\n', at) - at);
    const std::string document = "/nuvra.xml";
    // The size is compared first, as the subtraction would wrap around for a URL shorter than the
    // document name.
    return url.size() > document.size() && url.compare(url.size() - document.size(), document.size(), document) == 0
        ? url
        : "";
}

std::string fetch(const std::string& url) { return runChild({"/usr/bin/curl", "-s", "--max-time", "5", url}, 10s).out; }

std::string statusOf(const std::string& url)
{
    // Throws the body away and prints only the status code, which is 000 when no HTTP response
    // came.
    return runChild({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5", url}, 10s).out;
}

// gssdp-discover on lo, alive and byebye messages; true once its output holds text.
bool discoverySaw(ChildProcess& discover, const std::string& text, std::chrono::milliseconds timeout = 20000ms)
{
    return eventually([&] { return discover.out().find(text) != std::string::npos; }, timeout);
}

std::vector<std::string> discoverCommand(const std::string& interfaceName = "lo")
{
    return {"/usr/bin/gssdp-discover", "-i", interfaceName, "-m", "all", "-n", "60"};
}

TEST_F(DiscoveryDevice, UpnpAnnouncesServesOnlyItsDescriptionAndFollowsTheHttpPort)
{
    ChildProcess discover(discoverCommand());
    ASSERT_TRUE(discoverySaw(discover, "/nuvra.xml")) << discover.out() << hubLog();
    const std::string url = announcedLocation(discover.out());
    ASSERT_FALSE(url.empty()) << discover.out();

    const std::string document = fetch(url);
    EXPECT_NE(document.find("<presentationURL>http://127.0.0.1:8080/</presentationURL>"), std::string::npos)
        << document;
    device_.root.writeFile("/tmp/fetched.xml", document);
    EXPECT_EQ(runChild({"/usr/bin/xmllint", "--noout", device_.root.file("/tmp/fetched.xml")}, 10s).status, 0);
    const std::string base = url.substr(0, url.rfind('/'));
    for (const char* path :
         {"/", "/cfgcore.so", "/sys_config.ini", "/../userdisk/sys_config.ini", "/%2e%2e/userdisk/sys_config.ini"})
        EXPECT_NE(statusOf(base + path), "200") << path;

    const std::string before = device_.live("process", "devupnp1");
    ASSERT_TRUE(device_.commit({{"http", "httpport", "8081"}}, 30000ms)) << device_.failure() << hubLog();
    EXPECT_NE(device_.live("process", "devupnp1"), before) << "devupnp was restarted";
    EXPECT_TRUE(discoverySaw(discover, "resource unavailable", 10000ms)) << "byebye of the old daemon\n"
                                                                         << discover.out();
    // A new process is needed, because the output of the first already holds the old announcement.
    ChildProcess again(discoverCommand());
    ASSERT_TRUE(discoverySaw(again, "/nuvra.xml")) << again.out();
    const std::string moved = fetch(announcedLocation(again.out()));
    EXPECT_NE(moved.find("<presentationURL>http://127.0.0.1:8081/</presentationURL>"), std::string::npos) << moved;

    ASSERT_TRUE(device_.commit({{"upnp", "enable", "0"}}, 30000ms)) << device_.failure() << hubLog();
    EXPECT_EQ(device_.live("process", "devupnp1"), "0");
    EXPECT_EQ(device_.live("process", "devupnp2"), "0");
}

// On a PC the device's address is the PC's, not the store's: with the store's
// address on no interface, devupnp announces on the address of the interface
// of the default route, and serves its description there.
TEST(UpnpOnAPc, AnnouncesOnTheAddressOfTheDefaultRoutesInterface)
{
    const std::string address = "10.20.30.40";
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"ip", "link", "add", "pc0", "type", "veth", "peer", "name", "pc1"},
          {"ip", "addr", "add", address + "/24", "dev", "pc0"},
          {"ip", "link", "set", "pc0", "up", "multicast", "on"},
          {"ip", "link", "set", "pc1", "up"},
          {"ip", "route", "add", "default", "via", "10.20.30.1", "dev", "pc0"}})
        ASSERT_EQ(runChild(step, 10s).status, 0) << step[1] << " " << step[2];
    DeviceUnderTest device{{{"upnp", "enable", "1"}}};
    ASSERT_NE(device.root.readFile("/userdisk/sys_config.ini").find("ipaddress=192.168.127.100"), std::string::npos)
        << "the store's address is on no interface here";
    ASSERT_TRUE(device.start({"ctlhub"})) << device.failure();

    ChildProcess discover(discoverCommand("pc0"));
    ASSERT_TRUE(discoverySaw(discover, "/nuvra.xml")) << discover.out() << device.log("ctlhub");
    const std::string url = announcedLocation(discover.out(), address);
    ASSERT_FALSE(url.empty()) << discover.out();
    const std::string document = fetch(url);
    EXPECT_NE(document.find("<presentationURL>http://" + address + ":8080/</presentationURL>"), std::string::npos)
        << document;
}

} // namespace
