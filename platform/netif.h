#pragma once
// IPv4 facts of a network interface as the kernel holds them: its address and
// netmask (ioctl on a datagram socket) and the default gateway (the routing
// table in /proc/net/route). Each gives the dotted text, or "" when unknown.
#include <string>

namespace netif {

std::string ipv4Address(const char* interfaceName);
std::string ipv4Netmask(const char* interfaceName);
// The gateway of the default route, of interfaceName's route when one is given.
std::string defaultGateway(const char* interfaceName = nullptr);
// The gateway of the default route in a routing table's text (the format of
// /proc/net/route), for the named interface or any when null or empty.
std::string defaultGatewayIn(const std::string& routeTable, const char* interfaceName = nullptr);

// The device's Ethernet interface: the environment's NUVRA_ETHERNET_IF when
// set, else the interface of the default route, else the first interface that
// is up with an IPv4 address (loopback only when no other has one), else "eth0".
std::string deviceInterface();

} // namespace netif
