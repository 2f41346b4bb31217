/*
 * Finds the device's network interface and its IPv4 address, netmask and default gateway, asking
 * the kernel anew on each call. Address and netmask share one ioctl helper, while the gateway and
 * the choice of interface share one parser of the routing table's text. Reading that table is kept
 * apart from parsing it, so defaultGatewayIn can work on text from elsewhere. Lookups that fail
 * give an empty string, but deviceInterface ends in a fixed name instead.
 */
#include "netif.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace netif {

namespace {

constexpr char kRouteTable[] = "/proc/net/route";
constexpr unsigned kRouteUp = 0x1;      // RTF_UP
constexpr unsigned kRouteGateway = 0x2; // RTF_GATEWAY

std::string dotted(in_addr address)
{
    char text[INET_ADDRSTRLEN] = "";
    return inet_ntop(AF_INET, &address, text, sizeof(text)) ? text : "";
}

std::string interfaceAddress(const char* interfaceName, unsigned long request)
{
    // A name that does not fit is refused rather than cut, since a shortened one could match a
    // different interface.
    if (!interfaceName || strlen(interfaceName) >= IFNAMSIZ)
        return "";
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    ifreq req{};
    strncpy(req.ifr_name, interfaceName, IFNAMSIZ - 1);
    req.ifr_addr.sa_family = AF_INET;
    std::string out;
    if (ioctl(fd, request, &req) == 0) {
        sockaddr_in in{};
        // Address and netmask replies occupy the same union in ifreq, so reading ifr_addr serves
        // both requests.
        memcpy(&in, &req.ifr_addr, sizeof(in));
        out = dotted(in.sin_addr);
    }
    close(fd);
    return out;
}

} // namespace

std::string ipv4Address(const char* interfaceName) { return interfaceAddress(interfaceName, SIOCGIFADDR); }

std::string ipv4Netmask(const char* interfaceName) { return interfaceAddress(interfaceName, SIOCGIFNETMASK); }

namespace {

struct DefaultRoute {
    std::string interfaceName, gateway;
};

// Returns the first row that qualifies, in table order, or a pair of empty strings when none does.
DefaultRoute findDefaultRoute(const std::string& routeTable, const char* interfaceName)
{
    std::istringstream lines(routeTable);
    std::string line;
    std::getline(lines, line); // column names
    while (std::getline(lines, line)) {
        // One byte more than IFNAMSIZ, for the 16 characters that %16s may store plus the
        // terminator.
        char name[IFNAMSIZ + 1] = "";
        unsigned destination = 0, gateway = 0, flags = 0;
        // Addresses are hexadecimal in the kernel's (network) byte order.
        if (sscanf(line.c_str(), "%16s %x %x %x", name, &destination, &gateway, &flags) != 4)
            continue;
        // Both flags must be set, so a row with flags 0001 is passed over even though its
        // destination is 0.
        if (destination != 0 || (flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway))
            continue;
        if (interfaceName && *interfaceName && strcmp(name, interfaceName) != 0)
            continue;
        in_addr address{};
        // No byte swap: on a little-endian machine 0201A8C0 is stored as the bytes C0 A8 01 02,
        // which is 192.168.1.2.
        address.s_addr = gateway;
        return {name, dotted(address)};
    }
    return {};
}

std::string routeTable()
{
    std::ifstream in(kRouteTable);
    std::stringstream text;
    // A table that cannot be opened becomes empty text, which the parser treats as having no
    // default route.
    if (in)
        text << in.rdbuf();
    return text.str();
}

} // namespace

std::string defaultGatewayIn(const std::string& table, const char* interfaceName)
{
    return findDefaultRoute(table, interfaceName).gateway;
}

std::string defaultGateway(const char* interfaceName) { return defaultGatewayIn(routeTable(), interfaceName); }

std::string deviceInterface()
{
    const char* configured = getenv("NUVRA_ETHERNET_IF");
    // A variable that is set but empty counts as not set.
    if (configured && *configured)
        return configured;
    std::string routed = findDefaultRoute(routeTable(), nullptr).interfaceName;
    if (!routed.empty())
        return routed;
    // No default route (an offline PC, a test namespace): the first interface
    // with an IPv4 address, loopback only when it is the only one.
    std::string found, loopback;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        // Stops at the first interface that is not loopback; a loopback one is only remembered, so
        // its place in the list does not matter.
        for (ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
            // ifa_addr is null for an interface without an address, so it is tested before the
            // family is read.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
                continue;
            if (i->ifa_flags & IFF_LOOPBACK) {
                if (loopback.empty())
                    loopback = i->ifa_name;
            } else {
                found = i->ifa_name;
            }
        }
        // The names were copied into strings above, because ifa_name belongs to the list and dies
        // with it.
        freeifaddrs(list);
    }
    if (!found.empty())
        return found;
    return loopback.empty() ? "eth0" : loopback;
}

} // namespace netif
