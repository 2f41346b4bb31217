/*
 * Works out the reply to one UDP request from memory alone; no socket is touched here. A request
 * first has its sizes checked, then goes down one of two paths: a search is judged by its length
 * and exclusion list, a directed request by device type and serial number. The outcome is a status
 * byte, and only a served request gets a payload. The put helpers append to the vector in wire
 * order, so the order of their calls is the packet layout.
 */
#include "udp_answer.h"

#include "kivocmd_protocol.h"

#include "byte_order.h"

#include <arpa/inet.h>
#include <cstring>

using namespace kivocmd;

namespace {

bool isSearch(uint8_t command)
{
    return command == kSearchInfo || command == kSearchIdentity || command == kSearchBoot;
}

bool excludes(const uint8_t* data, size_t length, const uint8_t mac[6])
{
    // Only whole entries inside the claimed length are compared; a partial address at the end is
    // ignored.
    for (size_t offset = kExclusionListOffset; offset + kMacBytes <= length; offset += kMacBytes)
        if (std::memcmp(data + offset, mac, kMacBytes) == 0)
            return true;
    return false;
}

// An empty or unparsable address gives 255.255.255.255.
void putAddress(std::vector<uint8_t>& out, const std::string& text)
{
    in_addr address{};
    if (text.empty() || inet_pton(AF_INET, text.c_str(), &address) != 1)
        address.s_addr = INADDR_NONE;
    // s_addr is already in network order, so its bytes in memory are the wire order on any host.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&address.s_addr);
    out.insert(out.end(), bytes, bytes + 4);
}

void putBe16(std::vector<uint8_t>& out, uint16_t v)
{
    uint8_t b[2];
    storeBe16(b, v);
    out.insert(out.end(), b, b + 2);
}

void putBe32(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t b[4];
    storeBe32(b, v);
    out.insert(out.end(), b, b + 4);
}

void putLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putText(std::vector<uint8_t>& out, const std::string& text, size_t width)
{
    // A name that fills the field is cut to width and has no zero behind it.
    size_t n = std::min(text.size(), width);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<long>(n));
    out.insert(out.end(), width - n, 0);
}

std::vector<uint8_t> payloadOf(uint8_t command, const DeviceFacts& facts, const LiveValues& live)
{
    std::vector<uint8_t> p;
    if (command == kSearchInfo) {
        putBe16(p, kInfoWord1);
        putBe16(p, kInfoWord2);
        putBe32(p, facts.firmwareWord);
        p.push_back(0);
        p.push_back(1);
        putText(p, facts.modelName, kInfoModelBytes);
        p.insert(p.end(), 16, 0);
        for (const std::string* address : {&facts.ipAddress, &facts.netmask, &facts.gateway, &live.dns1, &live.dns2})
            putAddress(p, *address);
        p.insert(p.end(), 4, 0);
    } else if (command == kSearchIdentity) {
        p.insert(p.end(), facts.mac, facts.mac + kMacBytes);
        putText(p, facts.modelName, kIdentityModelBytes);
    } else if (command == kSearchBoot) {
        // These three go out low byte first, unlike the big-endian words elsewhere in the reply.
        putLe32(p, facts.biosVersion);
        putLe32(p, facts.productionFlag);
        putLe32(p, facts.burnTime);
    }
    return p;
}

} // namespace

std::optional<DatagramAnswer> answerDatagram(const uint8_t* data, size_t received, in_addr requester,
                                             const DeviceFacts& facts,
                                             const std::function<std::optional<LiveValues>()>& live)
{
    if (received < kMinDatagram || received > kMaxDatagram)
        return std::nullopt;
    const uint8_t command = data[kCommandOffset];
    const size_t length = loadBe16(data + kLengthOffset);
    if (length > received)
        return std::nullopt; // the request claims bytes that did not arrive

    DatagramAnswer answer;
    uint8_t status = kServed;
    if (isSearch(command)) {
        answer.broadcast = true;
        if (length < kSearchMinLength || length > kSearchMaxLength)
            status = kBadLength;
        else if (excludes(data, length, facts.mac))
            return std::nullopt;
    } else {
        // This test must come before the reads below, which need the type and serial number to lie
        // within the request.
        if (length < kDirectedIdentityEnd)
            return std::nullopt; // no device type and serial number in the request
        if (loadBe16(data + kDeviceTypeOffset) != kDeviceType || loadBe16(data + kSerialOffset) != facts.serial)
            return std::nullopt;
        // The range check also keeps the table index below within bounds.
        if (command < kFirstDirected || command > kLastDirected)
            status = kNotSupported;
        else if (length < kDirectedMinLength[command - kFirstDirected])
            status = kBadLength;
        else
            status = kNotSupported; // no directed command other than the searches is served
    }
    if (command & kReplyBit)
        return std::nullopt; // another device's reply

    // Asked for even when the request is refused, because the header of each reply carries the
    // HTTP port.
    std::optional<LiveValues> values = live();
    if (!values)
        return std::nullopt;
    std::vector<uint8_t> payload;
    if (status == kServed)
        payload = payloadOf(command, facts, *values);

    std::vector<uint8_t>& out = answer.bytes;
    out.push_back(command == kSearchIdentity ? kIdentityReplyCode : static_cast<uint8_t>(command | kReplyBit));
    out.push_back(status);
    // Counts header and payload: an information reply is 18 + 80 = 98 bytes.
    putBe16(out, static_cast<uint16_t>(kReplyHeaderSize + payload.size()));
    // Copied as raw bytes, so the requester gets back its own id unchanged.
    out.insert(out.end(), data + kRequestIdOffset, data + kRequestIdOffset + 2);
    putBe32(out, values->httpPort);
    putBe16(out, kDeviceType);
    putBe16(out, facts.serial);
    const uint8_t* from = reinterpret_cast<const uint8_t*>(&requester.s_addr);
    out.insert(out.end(), from, from + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return answer;
}
