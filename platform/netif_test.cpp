// Interface facts: the loopback interface's address and netmask from the
// kernel, and the default gateway picked from routing tables.
#include "netif.h"

#include <gtest/gtest.h>

namespace {

// Needs a network namespace where lo is up with its usual address.
TEST(Netif, LoopbackAddressAndNetmask)
{
    EXPECT_EQ(netif::ipv4Address("lo"), "127.0.0.1");
    EXPECT_EQ(netif::ipv4Netmask("lo"), "255.0.0.0");
    EXPECT_EQ(netif::ipv4Address("nosuchif0"), "");
    // Too long for an ifreq, so it is turned down before the kernel is asked.
    EXPECT_EQ(netif::ipv4Address("a-name-longer-than-the-kernel-allows"), "");
}

TEST(Netif, DefaultGatewayFromRouteTable)
{
    // Addresses are written as a little-endian kernel prints them. The first row is a subnet route
    // and the second lacks the gateway flag, so null and "" both reach 0201A8C0, 192.168.1.2.
    // Asking for eth0 skips the eth1 rows and finds 017FA8C0, 192.168.127.1.
    const std::string table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                              "eth1\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                              "eth1\t00000000\t0101A8C0\t0001\t0\t0\t0\t00000000\t0\t0\t0\n" // no gateway flag
                              "eth1\t00000000\t0201A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                              "eth0\t00000000\t017FA8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    struct Case {
        const char* interfaceName;
        const char* gateway;
    } cases[] = {
        {nullptr, "192.168.1.2"},
        {"", "192.168.1.2"},
        {"eth0", "192.168.127.1"},
        {"eth9", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(netif::defaultGatewayIn(table, c.interfaceName), c.gateway)
            << (c.interfaceName ? c.interfaceName : "any");
    }
    EXPECT_EQ(netif::defaultGatewayIn(""), "");
    // The first line is dropped as column names; the second yields a name but no hexadecimal
    // number, so the scan falls short of four fields.
    EXPECT_EQ(netif::defaultGatewayIn("Iface\tDestination\nbroken line\n"), "");
}

} // namespace
