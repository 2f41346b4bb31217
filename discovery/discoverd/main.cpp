// discoverd: answers the discovery protocol on UDP and TCP port 4000 so that a
// configuration utility finds the device and reads its identity, and lets the
// production tool write the production flag and burn-in time.
//
//   discoverd start    runs until its pid file disappears
//   discoverd stop     removes the pid file and the record file
#include "device_facts.h"
#include "discoverd_files.h"
#include "kivocmd_protocol.h"
#include "tcp_session.h"
#include "udp_answer.h"

#include "boot_config.h"
#include "daemon_record.h"
#include "device_root.h"
#include "entropy.h"
#include "net_socket.h"
#include "spawn.h"
#include "store_loader.h"
#include "transfer_all.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kivocmd;
using Clock = std::chrono::steady_clock;

void record(const char* text) { appendRecord(discoverd_files::kRecord, text); }

bool pidFilePresent()
{
    // A stat that fails for whatever reason counts as an absent file, and that ends the loop in
    // run().
    struct stat st;
    return stat(devicePath(discoverd_files::kPid).c_str(), &st) == 0;
}

void removePidFile() { unlink(devicePath(discoverd_files::kPid).c_str()); }

// Holds a reference to the facts owned by run(), which also passes them to serveDatagram, so the
// values stored by a production write are the ones later datagrams are answered from.
class DeviceBackend : public TcpBackend {
public:
    explicit DeviceBackend(DeviceFacts& facts) : facts_(facts) {}

    uint32_t randomNumber() override
    {
        uint32_t number;
        fillRandom(&number, sizeof number);
        return number;
    }

    std::string textDump() override
    {
        LiveValues live;
        // If the live values cannot be read, the empty string makes the session send a text dump
        // of length 0 and keep the connection.
        return readLiveValues(live) ? textDumpOf(facts_, live) : std::string();
    }

    // Looked up again for each proof through a new StoreBinding; this object keeps no copy.
    std::string adminPassword() override { return StoreBinding().value("security", "userpass01"); }

    bool productionWrite(uint32_t flag, uint32_t burnTime) override
    {
        // Each fact is updated only after its own write succeeded. If the flag is written and the
        // burn-in time fails, facts_ holds the new flag with the old time, and the caller gets
        // false for the pair.
        if (redBootCfg_setMPFlag(static_cast<int32_t>(flag)) != 0)
            return false;
        facts_.productionFlag = flag;
        if (redBootCfg_setBurnTime(static_cast<int32_t>(burnTime)) != 0)
            return false;
        facts_.burnTime = burnTime;
        return true;
    }

private:
    DeviceFacts& facts_;
};

// kivocmd_runUdp: 0, or -1 when broadcast could not be enabled.
int serveDatagram(int fd, const DeviceFacts& facts)
{
    uint8_t buffer[kMaxDatagram + 1];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC makes n the datagram's real length even when it did not fit: 600 bytes sent give n
    // = 600 with 513 of them in the buffer. A datagram over the limit can thus be told from one of
    // exactly 512 bytes.
    ssize_t n = recvfrom(fd, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0)
        return 0;
    // Passed as a callable, so the live values are read when answerDatagram asks for them and not
    // up front for every datagram. A failed read is recorded here and reaches answerDatagram as
    // nullopt.
    auto live = []() -> std::optional<LiveValues> {
        LiveValues values;
        if (readLiveValues(values))
            return values;
        record("KIVOCMD : openDLL cfgcore.so Error\n");
        return std::nullopt;
    };
    std::optional<DatagramAnswer> answer = answerDatagram(buffer, static_cast<size_t>(n), from.sin_addr, facts, live);
    if (!answer)
        return 0;
    // Starts as a copy of the sender's address. A broadcast replaces only the IP address below, so
    // it still goes to the port the request came from.
    sockaddr_in to = from;
    if (answer->broadcast) {
        int on = 1;
        // Linux refuses a send to the broadcast address on a socket without this option, so it has
        // to be set before sendto.
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            record("KIVOCMD : setsockopt SO_BROADCAST Error\n");
            return -1;
        }
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    }
    sendto(fd, answer->bytes.data(), answer->bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return 0;
}

// The single TCP connection slot. An fd of -1 means free; session is set whenever fd is valid.
struct Client {
    int fd = -1;
    Clock::time_point idleDeadline;
    std::unique_ptr<TcpSession> session;
};

void closeClient(Client& client)
{
    // The struct has no destructor that closes fd, so the close must come before the reset, which
    // would lose the number. The reset also destroys the session, and with it the greeting state
    // and any unused random number. Calling this on a free slot is harmless.
    if (client.fd >= 0)
        close(client.fd);
    client = Client{};
}

// Expects a free slot: it overwrites client without closing what was there. If accept fails, the
// slot stays free.
void acceptClient(int listener, Client& client, TcpBackend& backend)
{
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // One thread serves both sockets, so a peer that stops reading would otherwise hold up UDP
    // answers as well.
    timeval oneSecond{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &oneSecond, sizeof oneSecond);
    client.fd = fd;
    client.idleDeadline = Clock::now() + std::chrono::seconds(kIdleSeconds);
    client.session = std::make_unique<TcpSession>(backend);
}

// kivocmd_runTcp: false when the peer closed, the read failed or a reply could not be sent.
bool serveClient(Client& client)
{
    uint8_t buffer[kTcpReadMax];
    ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
    // An interrupted read says nothing about the peer, so the connection is kept.
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return false;
    // Any received bytes renew the deadline, even if they do not yet complete a request.
    client.idleDeadline = Clock::now() + std::chrono::seconds(kIdleSeconds);
    std::vector<uint8_t> replies = client.session->feed(buffer, static_cast<size_t>(n));
    // In pieces, each send waiting at most 1 s for the socket (SO_SNDTIMEO).
    const uint8_t* bytes = replies.data();
    return transferAll(replies.size(), [&](size_t done, size_t left) {
        // MSG_NOSIGNAL turns a send to a closed connection into an error return; without it
        // SIGPIPE would by default end the daemon.
        return send(client.fd, bytes + done, std::min(left, kTextPiece), MSG_NOSIGNAL);
    });
}

int run()
{
    setpriority(PRIO_PROCESS, 0, 0);
    DeviceFacts facts;
    if (kivocmd_getInfo(facts) != 0) {
        record("KIVOCMD : kivocmd_getInfo Error\n");
        return -1;
    }
    int listener = setupStreamSocket(Port(kPort), 0);
    int datagrams = setupDatagramSocket(Port(kPort), 0);
    if (listener < 0 || datagrams < 0 || listen(listener, 1) != 0) {
        record("KIVOCMD : bind port 4000 Error\n");
        std::fprintf(stderr, "discoverd: cannot listen on port %u\n", unsigned(kPort));
        return -1;
    }
    // Written once the ports are ours: a start that fails leaves a running
    // daemon's pid file alone.
    if (!writePidFile(discoverd_files::kPid, getpid()))
        std::fprintf(stderr, "discoverd: cannot write %s\n", discoverd_files::kPid);

    DeviceBackend backend(facts);
    Client client;
    // Removing the pid file is how "discoverd stop" ends this process. It is noticed once the
    // current round is over, and select waits at most 2 s of that.
    while (pidFilePresent()) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(datagrams, &readable);
        // While a client is connected the listener is not watched, so further connections wait in
        // its backlog until the slot is free.
        int watched = client.fd >= 0 ? client.fd : listener;
        FD_SET(watched, &readable);
        timeval wait{kSelectSeconds, 0};
        int ready = select(std::max(datagrams, watched) + 1, &readable, nullptr, nullptr, &wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Checked before the ready == 0 test because a silent client typically expires in a round
        // where select timed out. Bytes already waiting win over the deadline. With 5 s of idle
        // time and 2 s waits, a silent client is dropped after roughly 5 to 7 s.
        if (client.fd >= 0 && Clock::now() >= client.idleDeadline && !FD_ISSET(client.fd, &readable))
            closeClient(client);
        if (ready == 0)
            continue;
        if (FD_ISSET(datagrams, &readable) && serveDatagram(datagrams, facts) < 0)
            record("KIVOCMD : kivocmd_runUdp Error\n");
        // If the client was closed just above, the listener was not in this round's set, so a
        // waiting connection is accepted in the next round.
        if (client.fd < 0 && FD_ISSET(listener, &readable))
            acceptClient(listener, client, backend);
        else if (client.fd >= 0 && FD_ISSET(client.fd, &readable) && !serveClient(client))
            closeClient(client);
    }
    closeClient(client);
    close(listener);
    close(datagrams);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 1;
    const std::string command = argv[1];
    if (command == "stop") {
        // The unlink results are ignored, so stopping succeeds even when nothing is running, and
        // it does not wait for the daemon to leave its loop.
        removePidFile();
        unlink(devicePath(discoverd_files::kRecord).c_str());
        return 0;
    }
    if (command == "start")
        return run();
    return 1;
}
