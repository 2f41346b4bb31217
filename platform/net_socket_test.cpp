/*
 * Runs the address helpers and socket functions against the real kernel, over loopback and one
 * multicast group. Most sockets are set up with port 0, and the receiver's number is then read
 * back with getSourcePort; the group and listener tests need the fixed ports 15100 and 15200 to be
 * free. Descriptors a test keeps are held by an Fd, so an ASSERT that leaves the test early still
 * closes them.
 */
#include "net_address.h"
#include "net_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// networkPort goes in unswapped, so callers pass Port::num() or an htons() result, never a plain
// host number.
sockaddr_in loopback(uint16_t networkPort, const char* address = "127.0.0.1")
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = networkPort;
    a.sin_addr.s_addr = inet_addr(address);
    return a;
}

// Accepts the -1 of a failed set-up and then closes nothing, so a test can construct it first and
// assert on fd afterwards.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

TEST(NetAddress, MulticastRange)
{
    struct Case {
        const char* address;
        bool multicast;
    } cases[] = {
        {"224.0.0.251", false},    {"224.0.0.255", false}, {"224.0.1.0", true},        {"224.0.1.1", true},
        {"239.255.255.255", true}, {"240.0.0.0", false},   {"223.255.255.255", false}, {"127.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsMulticastAddress(our_inet_addr(c.address)), c.multicast) << c.address;
    in_addr a{};
    a.s_addr = our_inet_addr("192.0.2.7");
    EXPECT_STREQ(our_inet_ntoa(a), "192.0.2.7");
    // 554 is 0x022A, so on a little-endian machine num() reads as 0x2A02, that is 10754.
    EXPECT_EQ(Port(554).num(), htons(554));
    EXPECT_EQ(Port(554).hostOrder(), 554);
}

TEST(NetSocket, ReadTimesOutAtOnceAndReceivesDatagrams)
{
    Fd receiver(setupDatagramSocket(Port(0), 0));
    ASSERT_GE(receiver.fd, 0);
    Port port(0);
    ASSERT_EQ(getSourcePort(receiver.fd, port), 1); // binds an unbound socket
    ASSERT_NE(port.num(), 0);

    unsigned char buffer[64];
    sockaddr_in from{};
    // A zero timeval asks for a single look at the socket, whereas a null pointer would wait for
    // ever. The 500 ms limit below only has to tell an immediate return from a real wait.
    timeval zero{0, 0};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readSocket(receiver.fd, buffer, sizeof buffer, from, &zero), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

    Fd sender(setupDatagramSocket(Port(0), 0));
    ASSERT_GE(sender.fd, 0);
    const unsigned char payload[] = "rtp";
    ASSERT_EQ(writeSocket(sender.fd, loopback(port.num()), 0, payload, sizeof payload), 1);
    timeval second{1, 0};
    ASSERT_EQ(readSocket(receiver.fd, buffer, sizeof buffer, from, &second), int(sizeof payload));
    EXPECT_EQ(0, std::memcmp(buffer, payload, sizeof payload));
    // The sender was never bound explicitly; its first sendto made the kernel choose a port, which
    // must be the one the receiver saw.
    Port senderPort(0);
    ASSERT_EQ(getSourcePort(sender.fd, senderPort), 1);
    EXPECT_EQ(from.sin_port, senderPort.num());

    // An empty datagram counts as an error.
    ASSERT_EQ(writeSocket(sender.fd, loopback(port.num()), 0, payload, 0), 1);
    // The result cannot be 0 here, because 0 already means that the time-out expired.
    EXPECT_EQ(readSocket(receiver.fd, buffer, sizeof buffer, from, &second), -1);
}

TEST(NetSocket, MulticastGroupDelivery)
{
    const unsigned group = our_inet_addr("239.255.10.20");
    Fd receiver(setupDatagramSocket(Port(15100), 1));
    ASSERT_GE(receiver.fd, 0);
    ASSERT_EQ(socketJoinGroup(receiver.fd, group), 1);
    EXPECT_EQ(socketJoinGroup(receiver.fd, our_inet_addr("10.0.0.1")), 1); // not multicast: nothing to do

    // On Linux the loop option acts on the sending socket, so without the 1 here this host would
    // not get its own datagram back.
    Fd sender(setupDatagramSocket(Port(0), 1));
    const unsigned char payload[] = "group";
    ASSERT_EQ(writeSocket(sender.fd, loopback(htons(15100), "239.255.10.20"), 1, payload, sizeof payload), 1);
    unsigned char buffer[64];
    sockaddr_in from{};
    timeval second{1, 0};
    EXPECT_EQ(readSocket(receiver.fd, buffer, sizeof buffer, from, &second), int(sizeof payload));
    EXPECT_EQ(socketLeaveGroup(receiver.fd, group), 1);
    EXPECT_EQ(socketLeaveGroup(receiver.fd, group), 0); // no longer a member
}

TEST(NetSocket, StreamSocketSetUp)
{
    Fd listener(setupStreamSocket(Port(15200), 1));
    ASSERT_GE(listener.fd, 0);
    EXPECT_NE(fcntl(listener.fd, F_GETFL) & O_NONBLOCK, 0);
    // Listening is what makes the next bind fail: with SO_REUSEADDR on both sockets, Linux lets
    // them share a port as long as neither listens.
    ASSERT_EQ(listen(listener.fd, 4), 0);
    // The port is taken by a listener: the bind fails and no socket is returned.
    EXPECT_EQ(setupStreamSocket(Port(15200), 0), -1);

    Fd blocking(setupStreamSocket(Port(0), 0));
    ASSERT_GE(blocking.fd, 0);
    EXPECT_EQ(fcntl(blocking.fd, F_GETFL) & O_NONBLOCK, 0);

    int initial = 0;
    socklen_t length = sizeof initial;
    getsockopt(blocking.fd, SOL_SOCKET, SO_SNDBUF, &initial, &length);
    EXPECT_EQ(increaseSendBufferTo(blocking.fd, 1), static_cast<unsigned>(initial)); // never shrinks
    EXPECT_EQ(increaseSendBufferTo(blocking.fd, initial + 65536), static_cast<unsigned>(initial + 65536));
}
