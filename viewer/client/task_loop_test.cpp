/*
 * Exercises the event loop and the socket helpers with real UDP datagrams sent over loopback.
 * Datagrams owns a bound socket and sends to its own port; Calls supplies the handler that reads
 * one datagram, notes the socket and stops the loop after a set number of calls. Run blocks the
 * test thread, so each loop test arranges the stop beforehand, from a handler or from a second
 * thread.
 */
#include "client_test_support.h"
#include "group_socket.h"
#include "net_helpers.h"
#include "task_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using clienttest::Loopback;

// A UDP socket on 127.0.0.1 and a way to queue datagrams for it.
struct Datagrams {
    Datagrams()
    {
        sockaddr_in local{};
        // Port 0 lets the system pick a free port, which is then read back from the bound socket.
        socket = SetupDatagramSocket(0, nullptr);
        LocalAddress(socket, local);
        // Kept in network byte order, just as sockaddr_in holds it, and handed to SendTo
        // unchanged.
        port = local.sin_port;
    }
    ~Datagrams() { CloseSocket(socket); }
    void queue(int count)
    {
        for (int i = 0; i < count; ++i)
            SendTo(socket, "x", 1, Loopback(), port);
    }
    sock_t socket;
    uint16_t port = 0;
};

// Which sockets' handlers ran, in order; each call reads one datagram.
struct Calls {
    std::vector<sock_t> order;
    struct Entry {
        Calls* calls;
        sock_t socket;
    };
    static void handler(void* data, int mask)
    {
        auto* e = static_cast<Entry*>(data);
        EXPECT_EQ(mask, kSocketReadable);
        char byte;
        // Taking just one datagram leaves the rest queued, so the socket stays readable for later
        // passes.
        RecvFrom(e->socket, &byte, 1, nullptr);
        e->calls->order.push_back(e->socket);
        // Run tests the stop event before each pass, so no further handler runs once this is set.
        if (e->calls->order.size() >= e->calls->stopAfter)
            e->calls->loop->StopEvent().Set();
    }
    CTaskLoop* loop = nullptr;
    size_t stopAfter = 0;
};

TEST(TaskLoop, RunsOneHandlerAPassTakingReadableSocketsInTurn)
{
    CTaskLoop loop;
    Datagrams first, second;
    Calls calls;
    calls.loop = &loop;
    // Three datagrams on each of two sockets make six calls, so the loop stops when both queues
    // are empty.
    calls.stopAfter = 6;
    Calls::Entry a{&calls, first.socket}, b{&calls, second.socket};
    loop.RegisterReadHandler(first.socket, Calls::handler, &a);
    loop.RegisterReadHandler(second.socket, Calls::handler, &b);
    first.queue(3);
    second.queue(3);
    ASSERT_TRUE(loop.Run());
    ASSERT_EQ(calls.order.size(), 6u);
    // Both sockets have data until the last two calls, so taking turns must alternate strictly;
    // draining one socket first would give equal neighbours.
    for (size_t i = 1; i < calls.order.size(); ++i)
        EXPECT_NE(calls.order[i], calls.order[i - 1]) << "call " << i << ": the same socket twice in a row";
}

TEST(TaskLoop, KeepsOneEntryPerSocketAndWatchesAtMost64)
{
    CTaskLoop loop;
    Datagrams one;
    Calls calls;
    calls.loop = &loop;
    calls.stopAfter = 1;
    // The first entry holds a null Calls pointer, so the handler would crash if the loop still
    // used the replaced registration's data.
    Calls::Entry replaced{nullptr, one.socket}, used{&calls, one.socket};
    loop.RegisterReadHandler(one.socket, Calls::handler, &replaced);
    loop.RegisterReadHandler(one.socket, Calls::handler, &used);
    EXPECT_EQ(loop.HandlerCount(), 1u);
    EXPECT_EQ(loop.WatchedCount(), 1u);
    one.queue(1);
    ASSERT_TRUE(loop.Run());
    EXPECT_EQ(calls.order.size(), 1u); // through the second registration's data

    // Held by pointer because copying a Datagrams while the vector grows would close its socket
    // along with the temporary.
    std::vector<std::unique_ptr<Datagrams>> many;
    for (size_t i = 0; i < CTaskLoop::kMaxSockets; ++i) {
        many.emplace_back(new Datagrams);
        loop.RegisterReadHandler(many.back()->socket, Calls::handler, &used);
    }
    // The first socket already holds one of the 64 watch places, so 63 of the new ones are watched
    // and the last gets only a handler entry: 65 handlers, 64 watched.
    EXPECT_EQ(loop.HandlerCount(), CTaskLoop::kMaxSockets + 1);
    EXPECT_EQ(loop.WatchedCount(), CTaskLoop::kMaxSockets);

    loop.UnregisterReadHandler(one.socket);
    // Unregistering the no-socket value must change nothing, so the count drops by one, from 65 to
    // 64.
    loop.UnregisterReadHandler(kNoSocket);
    EXPECT_EQ(loop.HandlerCount(), CTaskLoop::kMaxSockets);
}

TEST(TaskLoop, EmptyLoopRunsUntilStoppedFromAnotherThread)
{
    CTaskLoop loop;
    std::thread stopper([&] {
        SleepMs(50);
        loop.StopEvent().Set();
    });
    const uint32_t start = TickCountMs();
    // Waiting on an empty set must count as a timeout and not as a failure, or Run would return
    // false at once.
    EXPECT_TRUE(loop.Run());
    EXPECT_LT(TickCountMs() - start, 5000u);
    stopper.join();
}

TEST(NetHelpers, MulticastAddressesExcludeTheLinkLocalBlock)
{
    const struct {
        const char* address;
        bool multicast;
    } cases[] = {{"224.0.0.251", false},    {"224.0.0.255", false}, {"224.0.1.0", true},  {"224.0.1.1", true},
                 {"239.255.255.255", true}, {"240.0.0.0", false},   {"127.0.0.1", false}, {"239.127.0.100", true}};
    for (const auto& c : cases)
        EXPECT_EQ(IsMulticastAddress(ResolveIPv4(c.address)), c.multicast) << c.address;
}

TEST(NetHelpers, GroupSocketIgnoresEmptyDatagramsAndOtherSenders)
{
    CTaskLoop loop;
    CUsageEnvironment env(loop);
    CGroupSocket group(env, Loopback(), 0, 255, nullptr);
    uint16_t port = 0;
    // The group socket was opened with port 0, so the test has to ask which port it got.
    ASSERT_TRUE(GetSourcePort(group.Socket(), port));
    Datagrams sender;
    uint8_t buffer[16];
    size_t n = 0;
    group.SetExpectedSender(Loopback());
    SendTo(sender.socket, "", 0, Loopback(), port);
    EXPECT_EQ(group.HandleRead(buffer, sizeof buffer, n), CGroupSocket::ReadResult::Ignored);
    // Nineteen bytes cannot fit the 16-byte buffer; the datagram must be dropped whole, not passed
    // on cut short.
    SendTo(sender.socket, "0123456789abcdefXYZ", 19, Loopback(), port);
    EXPECT_EQ(group.HandleRead(buffer, sizeof buffer, n), CGroupSocket::ReadResult::Ignored) << "oversized";
    SendTo(sender.socket, "rtp", 3, Loopback(), port);
    EXPECT_EQ(group.HandleRead(buffer, sizeof buffer, n), CGroupSocket::ReadResult::Datagram);
    EXPECT_EQ(n, 3u);
    // The next datagram still comes from loopback, so only the changed sender filter can turn the
    // result from Datagram to Ignored.
    group.SetExpectedSender(ResolveIPv4("192.0.2.1"));
    SendTo(sender.socket, "rtp", 3, Loopback(), port);
    EXPECT_EQ(group.HandleRead(buffer, sizeof buffer, n), CGroupSocket::ReadResult::Ignored) << "another sender";
}

} // namespace
