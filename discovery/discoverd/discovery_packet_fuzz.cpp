// What reaches discoverd from the network: a datagram on UDP port 4000, and
// the same bytes as a TCP connection's stream, split in two reads where the
// first byte says.
#include "tcp_session.h"
#include "udp_answer.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

constexpr size_t kMaxInput = 4096; // past the protocol's 512-byte datagrams

DeviceFacts facts()
{
    DeviceFacts f;
    f.modelName = "Q8";
    f.serial = 42;
    f.ipAddress = "192.168.127.100";
    f.netmask = "255.255.255.0";
    f.gateway = "192.168.127.1";
    f.firmwareWord = 0x01020300;
    f.memorySize = 64;
    return f;
}

LiveValues live()
{
    LiveValues v;
    v.httpPort = 80;
    v.httpPortText = "80";
    v.dns1 = "192.168.127.53";
    v.hostName = "Lobby";
    v.firmwareVersion = "1.2.3";
    return v;
}

class Backend : public TcpBackend {
public:
    uint32_t randomNumber() override { return 0xA1B2C3D4; }
    std::string textDump() override { return "Model\tQ8\n"; }
    std::string adminPassword() override { return "factory1"; }
    bool productionWrite(uint32_t, uint32_t) override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    static const DeviceFacts kFacts = facts();
    in_addr requester{};
    inet_pton(AF_INET, "192.168.127.20", &requester);
    answerDatagram(data, size, requester, kFacts, [] { return std::optional<LiveValues>(live()); });

    Backend backend;
    TcpSession session(backend);
    const size_t split = size ? data[0] % (size + 1) : 0;
    session.feed(data, split);
    session.feed(data + split, size - split);
    return 0;
}
