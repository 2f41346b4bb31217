/*
 * Looks up an IPv4 address over UDP with one hand-built DNS query. resolveWithServers answers a
 * dotted name directly; otherwise it encodes the query under one random identifier and offers it
 * to the servers in order through askServer, until one gives an acceptable reply or a send fails.
 * parseAddressReply then takes the address from that reply, with skipName checking each name
 * against the received length. Query, reply and socket belong to the single lookup; nothing is
 * kept between calls.
 */
#include "dns_resolver.h"

#include "byte_order.h"
#include "entropy.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint16_t kDnsPort = 53;
constexpr size_t kHeaderSize = 12;
// recvfrom cuts a longer datagram to this size, so a record beyond it fails the length checks in
// parseAddressReply.
constexpr size_t kReplyBufferSize = 1024;
constexpr size_t kMaxEncodedName = 255;
constexpr size_t kMaxLabel = 63;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kFlagRecursionDesired = 0x0100;
constexpr uint8_t kFlagResponse = 0x80;
constexpr auto kWaitPerServer = std::chrono::seconds(5);
constexpr int kSendsPerQuery = 2;

// name in label form; 0 when a label is empty or too long, or the name too long.
size_t encodeName(const char* name, uint8_t* out)
{
    size_t length = std::strlen(name);
    // One final dot is dropped, so "a.b." encodes like "a.b"; a lone "." becomes empty and is
    // refused.
    if (length > 0 && name[length - 1] == '.')
        --length;
    if (length == 0)
        return 0;
    size_t pos = 0;
    size_t start = 0;
    // With <=, a dot left at the end still yields an empty label: "a.." is cut to length 2, start
    // reaches 2 and label is 0. For "a.b" the output is 1 a 1 b 0, 5 bytes.
    while (start <= length) {
        const char* dot = static_cast<const char*>(std::memchr(name + start, '.', length - start));
        size_t end = dot != nullptr ? static_cast<size_t>(dot - name) : length;
        size_t label = end - start;
        // The sum counts the length byte, the label and the closing zero, so the zero written
        // after the loop still fits in 255 bytes.
        if (label == 0 || label > kMaxLabel || pos + 1 + label + 1 > kMaxEncodedName)
            return 0;
        out[pos++] = static_cast<uint8_t>(label);
        std::memcpy(out + pos, name + start, label);
        pos += label;
        start = end + 1;
    }
    out[pos++] = 0;
    return pos;
}

// Steps over the name at pos: labels, a zero byte or a compression pointer
// (which ends the name in place). The position after it, or 0 when the name
// runs past length, uses a reserved label type or exceeds 255 bytes.
size_t skipName(const uint8_t* msg, size_t length, size_t pos)
{
    size_t nameBytes = 0;
    while (pos < length) {
        uint8_t b = msg[pos];
        if (b == 0)
            return pos + 1;
        if ((b & 0xC0) == 0xC0) {
            if (pos + 2 > length)
                return 0;
            // The low 14 bits are an offset from the start of the message: C0 0C refers to byte
            // 12, the first name after the header.
            size_t target = static_cast<size_t>(b & 0x3F) << 8 | msg[pos + 1];
            return target < pos ? pos + 2 : 0; // only earlier names can be referred to
        }
        if ((b & 0xC0) != 0)
            return 0;
        nameBytes += 1 + b;
        if (nameBytes > kMaxEncodedName)
            return 0;
        pos += 1 + b;
    }
    return 0;
}

// Returns 0 once the deadline has passed and a negative value when poll fails; askServer stops
// waiting on both alike.
int waitReadable(int fd, std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(left.count()));
}

enum class Outcome { Accepted, NextServer, SendFailed };

// Sends the query and waits for this server's reply: Accepted with the reply's
// length in replyLength, NextServer, or SendFailed (ends the lookup).
Outcome askServer(const in_addr& server, const uint8_t* query, size_t queryLength, uint16_t id, uint8_t* reply,
                  size_t& replyLength)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Outcome::NextServer;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDnsPort);
    to.sin_addr = server;
    // The same datagram goes out twice before any waiting, so losing one need not cost the
    // server's whole wait. A second reply goes unread, because the socket is closed after the
    // first accepted one.
    for (int i = 0; i < kSendsPerQuery; ++i) {
        if (sendto(fd, query, queryLength, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
            static_cast<ssize_t>(queryLength)) {
            close(fd);
            return Outcome::SendFailed;
        }
    }
    Outcome outcome = Outcome::NextServer;
    // One deadline covers all datagrams, so the unrelated ones skipped below cannot lengthen the
    // wait.
    auto deadline = std::chrono::steady_clock::now() + kWaitPerServer;
    while (waitReadable(fd, deadline) > 0) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(fd, reply, kReplyBufferSize, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            break;
        // Anything not from the server's port 53, not a response or not
        // carrying our identifier is someone else's datagram.
        if (from.sin_family != AF_INET || from.sin_addr.s_addr != server.s_addr || from.sin_port != to.sin_port ||
            static_cast<size_t>(n) < kHeaderSize || loadBe16(reply) != id || (reply[2] & kFlagResponse) == 0)
            continue;
        // The low four bits are the response code. A non-zero code, even 3 for a name that does
        // not exist, leaves the outcome at NextServer.
        if ((reply[3] & 0x0F) != 0)
            break;
        replyLength = static_cast<size_t>(n);
        outcome = Outcome::Accepted;
        break;
    }
    close(fd);
    return outcome;
}

} // namespace

int parseAddressReply(const uint8_t* reply, size_t length, void* address)
{
    if (length < kHeaderSize)
        return -1;
    unsigned questions = loadBe16(reply + 4);
    unsigned answers = loadBe16(reply + 6);
    size_t pos = kHeaderSize;
    for (unsigned i = 0; i < questions; ++i) {
        pos = skipName(reply, length, pos);
        if (pos == 0 || pos + 4 > length)
            return -1;
        pos += 4;
    }
    for (unsigned i = 0; i < answers; ++i) {
        pos = skipName(reply, length, pos);
        // Type, class, time to live and data length take 2 + 2 + 4 + 2 = 10 bytes after the owner
        // name; the data is checked separately once its length is known.
        if (pos == 0 || pos + 10 > length)
            return -1;
        uint16_t type = loadBe16(reply + pos);
        uint16_t cls = loadBe16(reply + pos + 2);
        size_t dataLength = loadBe16(reply + pos + 8);
        pos += 10;
        if (pos + dataLength > length)
            return -1;
        if (type == kTypeA && cls == kClassIn && dataLength == 4) {
            std::memcpy(address, reply + pos, 4);
            return 1;
        }
        pos += dataLength;
    }
    return -1;
}

int resolveWithServers(const char* name, const char* const* servers, int serverCount, void* address)
{
    if (name == nullptr || address == nullptr)
        return -1;
    in_addr dotted{};
    if (inet_pton(AF_INET, name, &dotted) == 1) {
        std::memcpy(address, &dotted, 4);
        return 1;
    }

    // Zeroed, so the answer, authority and additional counts stay 0 without being written. The
    // name "a.b" takes 5 bytes and gives a query of 12 + 5 + 4 = 21.
    uint8_t query[kHeaderSize + kMaxEncodedName + 4] = {};
    size_t nameLength = encodeName(name, query + kHeaderSize);
    if (nameLength == 0)
        return -1;
    uint16_t id = 0;
    fillRandom(&id, sizeof id);
    storeBe16(query, id);
    storeBe16(query + 2, kFlagRecursionDesired);
    storeBe16(query + 4, 1);
    size_t queryLength = kHeaderSize + nameLength;
    storeBe16(query + queryLength, kTypeA);
    storeBe16(query + queryLength + 2, kClassIn);
    queryLength += 4;

    uint8_t reply[kReplyBufferSize];
    for (int i = 0; i < serverCount; ++i) {
        in_addr server{};
        if (servers[i] == nullptr || inet_pton(AF_INET, servers[i], &server) != 1)
            continue;
        size_t replyLength = 0;
        Outcome outcome = askServer(server, query, queryLength, id, reply, replyLength);
        if (outcome == Outcome::SendFailed)
            return -1;
        if (outcome == Outcome::Accepted)
            return parseAddressReply(reply, replyLength, address);
    }
    return -1;
}
