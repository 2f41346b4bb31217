/*
 * Runs the resolver against fake DNS servers on loopback addresses, which needs the right to bind
 * port 53. Each FakeDnsServer answers from its own thread with datagrams that a responder builds
 * out of the query it received, using reply(), record() and aRecord(). Lookups go through
 * resolve() for an explicit server list or lookUp() for the servers in the store, and both turn
 * the result into text. One test skips the network and hands malformed messages straight to
 * parseAddressReply.
 */
#include "byte_order.h"
#include "dns_resolver.h"
#include "fake_store.h"
#include "store_loader.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Datagram {
    Bytes bytes;
    bool fromOtherPort = false; // sent from a port other than 53
};
using Responder = std::function<std::vector<Datagram>(const Bytes& query)>;

// Gives -1 when bind fails. Port 0 lets the system choose a free port, which is how FakeDnsServer
// gets a source other than 53.
int udpSocket(const char* address, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A DNS server on address:53 that answers the first query it gets with the
// responder's datagrams and counts every query.
class FakeDnsServer {
public:
    FakeDnsServer(const char* address, Responder responder) : responder_(std::move(responder))
    {
        // Both sockets are bound before the thread starts, so a query sent right after
        // construction waits in the receive queue instead of being refused.
        fd_ = udpSocket(address, 53);
        other_ = udpSocket(address, 0);
        EXPECT_GE(fd_, 0);
        EXPECT_GE(other_, 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDnsServer()
    {
        // serve() looks at the flag at least every 50 ms while idle, and must have ended before
        // its sockets are closed.
        stop_ = true;
        thread_.join();
        close(fd_);
        close(other_);
    }
    int queries() const { return queries_; }
    // Filled in before the reply is sent, so read it only after a lookup has received its answer.
    Bytes firstQuery() const { return firstQuery_; }

private:
    void serve()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            uint8_t buffer[512];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n <= 0)
                continue;
            // The resolver sends each query twice; the copy is counted but not answered, so a
            // responder's datagrams go out once.
            if (queries_++ > 0)
                continue;
            firstQuery_.assign(buffer, buffer + n);
            for (const Datagram& d : responder_(firstQuery_))
                sendto(d.fromOtherPort ? other_ : fd_, d.bytes.data(), d.bytes.size(), 0,
                       reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    Responder responder_;
    int fd_ = -1;
    int other_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    Bytes firstQuery_;
    std::thread thread_;
};

void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// Builds the expected wire form separately from the resolver's own encoder, so the two can be
// compared. It checks no lengths: "a.b" gives 1 a 1 b 0.
Bytes encodeName(const std::string& name)
{
    Bytes out;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        out.push_back(uint8_t(dot - start));
        out.insert(out.end(), name.begin() + start, name.begin() + dot);
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

// A resource record whose owner is a pointer to the question name (offset 12).
Bytes record(uint16_t type, const Bytes& data)
{
    Bytes r = {0xC0, 0x0C};
    put16(r, type);
    // Class 1, then a time to live of 300 s as two 16-bit halves. With 4 bytes of data the whole
    // record is 16 bytes, a size the tests below count on.
    put16(r, 1);
    put16(r, 0);
    put16(r, 300);
    put16(r, uint16_t(data.size()));
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

Bytes aRecord(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return record(1, {a, b, c, d}); }

// A reply to query: its id (changed by idDelta), its question, the answers.
Bytes reply(const Bytes& query, const std::vector<Bytes>& answers, uint8_t rcode = 0, int idDelta = 0)
{
    Bytes r;
    put16(r, uint16_t(loadBe16(query.data()) + idDelta));
    // 0x8180 sets the response, recursion desired and recursion available bits; rcode goes into
    // the low four.
    put16(r, uint16_t(0x8180 | rcode));
    put16(r, 1);
    put16(r, uint16_t(answers.size()));
    put16(r, 0);
    put16(r, 0);
    // All that follows the query's 12-byte header is its question, copied so that records pointing
    // at offset 12 find the name.
    r.insert(r.end(), query.begin() + 12, query.end());
    for (const Bytes& a : answers)
        r.insert(r.end(), a.begin(), a.end());
    return r;
}

std::string resolve(const char* name, std::vector<const char*> servers)
{
    in_addr address{};
    if (resolveWithServers(name, servers.data(), static_cast<int>(servers.size()), &address) != 1)
        return "failed";
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &address, text, sizeof text);
}

} // namespace

TEST(DnsResolver, QueryIsAnAddressQueryWithRecursion)
{
    FakeDnsServer server("127.0.0.1",
                         [](const Bytes& q) { return std::vector<Datagram>{{reply(q, {aRecord(192, 0, 2, 10)})}}; });
    EXPECT_EQ(resolve("mail.example.net", {"127.0.0.1", ""}), "192.0.2.10");
    Bytes q = server.firstQuery();
    Bytes name = encodeName("mail.example.net");
    // The indexes below depend on this size, so a mismatch stops the test: 12 header bytes, 18 for
    // the name and 4 for type and class make 34.
    ASSERT_EQ(q.size(), 12 + name.size() + 4);
    EXPECT_EQ(loadBe16(&q[2]), 0x0100);
    EXPECT_EQ(loadBe16(&q[4]), 1);
    EXPECT_EQ(loadBe16(&q[6]), 0);
    EXPECT_EQ(Bytes(q.begin() + 12, q.end() - 4), name);
    EXPECT_EQ(loadBe16(&q[q.size() - 4]), 1);
    EXPECT_EQ(loadBe16(&q[q.size() - 2]), 1);
}

TEST(DnsResolver, Replies)
{
    struct Case {
        const char* what;
        Responder respond;
        std::string expected;
    } cases[] = {
        {"A answer", [](const Bytes& q) { return std::vector<Datagram>{{reply(q, {aRecord(10, 1, 2, 3)})}}; },
         "10.1.2.3"},
        {"CNAME then A",
         [](const Bytes& q) {
             return std::vector<Datagram>{
                 {reply(q, {record(5, encodeName("real.example.net")), aRecord(10, 9, 8, 7)})}};
         },
         "10.9.8.7"},
        {"wrong id ignored",
         [](const Bytes& q) {
             return std::vector<Datagram>{{reply(q, {aRecord(6, 6, 6, 6)}, 0, 1)}, {reply(q, {aRecord(10, 0, 0, 5)})}};
         },
         "10.0.0.5"},
        {"other source port ignored",
         [](const Bytes& q) {
             return std::vector<Datagram>{{reply(q, {aRecord(6, 6, 6, 6)}), true}, {reply(q, {aRecord(10, 0, 0, 6)})}};
         },
         "10.0.0.6"},
        {"query echoed back is not a reply",
         [](const Bytes& q) {
             // The echo has the right source and identifier; just the clear response bit tells it
             // from a reply.
             return std::vector<Datagram>{{q}, {reply(q, {aRecord(10, 0, 0, 7)})}};
         },
         "10.0.0.7"},
        {"no answers", [](const Bytes& q) { return std::vector<Datagram>{{reply(q, {})}}; }, "failed"},
        {"CNAME only",
         [](const Bytes& q) { return std::vector<Datagram>{{reply(q, {record(5, encodeName("x.example"))})}}; },
         "failed"},
        {"truncated address",
         [](const Bytes& q) {
             // Two of the four address bytes are cut off, while the record still claims a data
             // length of 4.
             Bytes r = reply(q, {aRecord(10, 1, 1, 1)});
             r.resize(r.size() - 2);
             return std::vector<Datagram>{{r}};
         },
         "failed"},
        {"answer count beyond the data",
         [](const Bytes& q) {
             // The header claims two answers, but the single 16-byte record is cut away, so the
             // message ends right after the question and skipName has nothing to read.
             Bytes r = reply(q, {aRecord(10, 1, 1, 1)});
             storeBe16(&r[6], 2);
             r.resize(r.size() - 16);
             return std::vector<Datagram>{{r}};
         },
         "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDnsServer server("127.0.0.1", c.respond);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(resolve("cam.example.net", {"127.0.0.1", ""}), c.expected);
        // Waiting out the server would take 5 s, so staying under 3 s shows that the result came
        // from a reply.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
}

TEST(DnsResolver, ErrorCodeMovesToTheSecondServer)
{
    FakeDnsServer first("127.0.0.1",
                        [](const Bytes& q) { return std::vector<Datagram>{{reply(q, {aRecord(6, 6, 6, 6)}, 3)}}; });
    FakeDnsServer second("127.0.0.2",
                         [](const Bytes& q) { return std::vector<Datagram>{{reply(q, {aRecord(10, 2, 2, 2)})}}; });
    EXPECT_EQ(resolve("cam.example.net", {"127.0.0.1", "127.0.0.2"}), "10.2.2.2");
    EXPECT_GE(first.queries(), 1);
    EXPECT_GE(second.queries(), 1);
}

TEST(DnsResolver, NoQueryNeeded)
{
    FakeDnsServer server("127.0.0.1",
                         [](const Bytes& q) { return std::vector<Datagram>{{reply(q, {aRecord(6, 6, 6, 6)})}}; });
    struct Case {
        const char* name;
        std::vector<const char*> servers;
        std::string expected;
    } cases[] = {
        {"10.0.0.1", {"127.0.0.1", ""}, "10.0.0.1"},
        {"cam.example.net", {"", ""}, "failed"},
        {"cam.example.net", {"not an address", nullptr}, "failed"},
        {"a..b", {"127.0.0.1", ""}, "failed"},
        {"", {"127.0.0.1", ""}, "failed"},
    };
    std::string longLabel(64, 'x');
    for (const auto& c : cases)
        EXPECT_EQ(resolve(c.name, c.servers), c.expected) << c.name;
    EXPECT_EQ(resolve(longLabel.c_str(), {"127.0.0.1", ""}), "failed");
    // Gives the server's thread time to count a query sent in error before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.queries(), 0);
}

// The 12-byte header announces one question and one answer. The question takes 9 bytes, 5 for the
// name and 4 for type and class, so the answer starts at offset 21.
TEST(DnsResolver, ParsingStaysInsideTheReply)
{
    Bytes header = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0};
    Bytes question = encodeName("a.b");
    question.insert(question.end(), {0, 1, 0, 1});
    auto message = [&](const Bytes& answer) {
        Bytes m = header;
        m.insert(m.end(), question.begin(), question.end());
        m.insert(m.end(), answer.begin(), answer.end());
        return m;
    };
    Bytes good = aRecord(1, 2, 3, 4);
    Bytes forward = good;
    forward[1] = 0xF0; // pointer to a later offset
    Bytes reserved = good;
    reserved[0] = 0x80; // reserved label type
    Bytes longData = good;
    // This is the low byte of the length field: the data would run from 33 to 233 in a message of
    // 37 bytes.
    longData[11] = 200; // data length past the end
    // The layout is valid but the data is not 4 bytes, so the record is stepped over and no answer
    // remains.
    Bytes wrongLength = record(1, {1, 2, 3, 4, 5});
    // Length 63 moves the position from 21 to 85 in a message of 22 bytes.
    Bytes runaway = {0x3F}; // a label running past the end

    struct Case {
        const char* what;
        Bytes reply;
        int result;
    } cases[] = {
        {"good", message(good), 1},
        {"pointer forward", message(forward), -1},
        {"reserved label type", message(reserved), -1},
        {"data past the end", message(longData), -1},
        {"A record of 5 bytes", message(wrongLength), -1},
        {"label past the end", message(runaway), -1},
        {"header only", header, -1},
        {"short header", Bytes(header.begin(), header.begin() + 8), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly sized heap copies, so a read past the end is caught.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.reply.size()]);
        std::copy(c.reply.begin(), c.reply.end(), copy.get());
        uint8_t address[4] = {};
        EXPECT_EQ(parseAddressReply(copy.get(), c.reply.size(), address), c.result);
        if (c.result == 1) {
            EXPECT_EQ(Bytes(address, address + 4), (Bytes{1, 2, 3, 4}));
        }
    }
}

namespace {

// Live values of network/dns01 and dns02 as the store hands them out.

std::string lookUp(const char* name)
{
    in_addr address{};
    if (ngethostbyname(name, &address) != 1)
        return "failed";
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &address, text, sizeof text);
}

} // namespace

// The first part relies on no earlier ngethostbyname call having stored value pointers: the
// function keeps them once both are set, and clearing getConfigValue does not drop them.
TEST(DnsResolver, ServersComeFromTheLiveStoreValues)
{
    // Store not bound: only dotted names resolve.
    store::getConfigValue = nullptr;
    EXPECT_EQ(lookUp("10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(lookUp("cam.example.net"), "failed");

    testsupport::FakeStore store;
    FakeDnsServer first("127.0.0.1",
                        [](const Bytes& q) { return std::vector<Datagram>{{reply(q, {aRecord(10, 1, 1, 1)})}}; });
    FakeDnsServer second("127.0.0.2",
                         [](const Bytes& q) { return std::vector<Datagram>{{reply(q, {aRecord(10, 2, 2, 2)})}}; });
    store.set("network", "dns01", "127.0.0.1");
    store.set("network", "dns02", "");
    EXPECT_EQ(lookUp("cam.example.net"), "10.1.1.1");

    // A changed setting counts from the next lookup on.
    store.set("network", "dns01", "");
    store.set("network", "dns02", "127.0.0.2");
    // Both values are copied afresh for each lookup, so the emptied first entry is skipped and the
    // second server is asked.
    EXPECT_EQ(lookUp("cam.example.net"), "10.2.2.2");

    store.set("network", "dns02", "");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lookUp("cam.example.net"), "failed");
    // Two empty entries leave no server to wait for, so the failure comes well within a single 5 s
    // wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}
