/*
 * Brings the interface, DNS, routes and dependent daemons in line with the staged network
 * settings. Staged keys are applied to the store first; the live values are then read back and
 * handed to ifconfig, route and the resolver file, so the tools work with what the store holds.
 * Addresses must pass isDottedAddress before they are used there. Order matters in both entry
 * points: the present gateway and the present multicast group are read before anything replaces
 * them, because the old routes can be deleted only while their addresses are still known.
 */
#include "network_appliers.h"

#include "local_trap.h"
#include "process_control.h"
#include "service_appliers.h"
#include "store_owner.h"
#include "tool_paths.h"

#include "device_root.h"
#include "snmp_trap_buffer.h"
#include "system_log.h"
#include "trap_kinds.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <utmp.h>

namespace hub {
namespace {

constexpr char kRouteTable[] = "/proc/net/route";
constexpr char kResolverFile[] = "/etc/resolv.conf";
constexpr char kLoginRecords[] = "/var/run/utmp";
constexpr char kHostMask[] = "255.255.255.255";
constexpr unsigned kRouteUp = 0x1, kRouteGateway = 0x2;

// True only when the key exists and ChangeValue returns 1; callers use this to decide whether
// daemons or the interface need a restart.
bool applyKey(const char* section, const char* key)
{
    tag_IniElement* row = store().find(section, key);
    return row != nullptr && ChangeValue(row) == 1;
}

void discardKey(const char* section, const char* key)
{
    tag_IniElement* row = store().find(section, key);
    if (row != nullptr)
        discardStaged(row);
}

void applySectionRow(const char* section)
{
    tag_IniElement* row = store().findSection(section, true);
    if (row != nullptr)
        ChangeValue(row);
}

// Returns a copy, so a text read before applyKey keeps the old value after the row has changed.
std::string live(const char* section, const char* key) { return getConfigValue(section, key, nullptr, ""); }

void route(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), tool::kRoute);
    runTool(arguments, tool::kToolMs);
}

// True when the terminal of the session is the one the process reads from.
bool sessionOnTerminal(int pid, const char* line)
{
    char target[256];
    std::string fd = "/proc/" + std::to_string(pid) + "/fd/0";
    // readlink writes no terminating zero, so one byte of the buffer is held back for it.
    ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    return std::string(target) == std::string("/dev/") + line;
}

} // namespace

bool isDottedAddress(const char* text)
{
    in_addr address;
    return text != nullptr && inet_pton(AF_INET, text, &address) == 1;
}

std::string defaultGateway()
{
    std::ifstream table(devicePath(kRouteTable));
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string interface, destination, gateway;
        unsigned flags = 0;
        if (!(fields >> interface >> destination >> gateway >> std::hex >> flags))
            continue;
        // An all-zero destination marks the default route. Both flag bits are needed: flags 0003
        // pass, 0001 (up, but without a gateway) is skipped.
        if (destination != "00000000" || (flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway))
            continue;
        char* end = nullptr;
        unsigned long raw = std::strtoul(gateway.c_str(), &end, 16);
        if (end == gateway.c_str() || *end != '\0')
            continue;
        in_addr address;
        address.s_addr = uint32_t(raw); // printed as the kernel holds it
        char text[INET_ADDRSTRLEN];
        return inet_ntop(AF_INET, &address, text, sizeof text) != nullptr ? text : "";
    }
    return "";
}

bool start_udhcp()
{
    if (IsProcessRunning("udhcpc") > 0)
        return false;
    // With -f udhcpc stays in the foreground, so the pid recorded by startBackground remains the
    // client's own and stop_udhcp can find it.
    return startBackground({tool::kDhcpClient, "-i", tool::kInterface, "-f"}) > 0;
}

void stop_udhcp()
{
    int pid = IsProcessRunning("udhcpc");
    if (pid > 0)
        Kill_Process(pid);
}

void setDnsServerIp(const char* dns1, const char* dns2)
{
    std::string path = devicePath(kResolverFile);
    // The new list is built beside the real file and renamed over it, so a reader sees either the
    // old list or the new one. The inner block closes the stream, which writes out its buffer
    // before the rename.
    std::string scratch = path + ".new";
    {
        std::ofstream out(scratch, std::ios::trunc);
        for (const char* server : {dns1, dns2}) {
            if (isDottedAddress(server))
                out << "nameserver " << server << "\n";
        }
        if (!out)
            return;
    }
    if (std::rename(scratch.c_str(), path.c_str()) != 0)
        std::printf("ctlhub: cannot replace %s\n", kResolverFile);
}

void zap_console_zomble()
{
    std::string records = devicePath(kLoginRecords);
    if (access(records.c_str(), R_OK) != 0)
        return;
    // Pids are collected first and killed after endutent, so no session ends while the records are
    // still being walked.
    std::vector<int> sessions;
    utmpname(records.c_str());
    setutent();
    while (utmp* entry = getutent()) {
        if (entry->ut_type != USER_PROCESS || entry->ut_line[0] != 'p')
            continue;
        if (std::strncmp(entry->ut_user, "admin", sizeof entry->ut_user) != 0)
            continue;
        // A full ut_line carries no terminating zero; the extra zeroed byte supplies one.
        char line[sizeof entry->ut_line + 1] = {};
        std::memcpy(line, entry->ut_line, sizeof entry->ut_line);
        // A login record can outlive its session and the pid can be reused, so the process must
        // still have that terminal as its standard input.
        if (sessionOnTerminal(entry->ut_pid, line))
            sessions.push_back(entry->ut_pid);
    }
    endutent();
    for (int pid : sessions)
        Kill_Process(pid);
}

void restartDiscovery()
{
    runTool({tool::kDiscovery, "stop"}, tool::kToolMs);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(tool::kDaemonStopMs);
    // IsProcessRunning also collects the old daemon if it was a child of ctlhub. When the deadline
    // passes, the start below goes ahead anyway.
    while (IsProcessRunning("discoverd") > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    startSupervised({tool::kDiscovery, "start"}, tool::kDiscoveryPidFile);
}

int initNetworkEnv(int boot)
{
    // Taken from the kernel before ifconfig runs, since re-addressing an interface can drop its
    // routes.
    const std::string gateway = defaultGateway();
    // The results are joined with |= and not ||, so a first success does not keep later keys from
    // being applied.
    bool applied = applyKey("network", "networktype");
    applied |= applyKey("network", "dhcpupdate");
    const bool fromDhcp = live("network", "dhcpupdate") == "1";
    const std::string type = live("network", "networktype");

    if (type == "1") {
        if (start_udhcp())
            log_main("SYS: DHCP Client service Start!!");
        // Under DHCP, staged DNS values count only when dhcpupdate says they come with a lease;
        // otherwise they are discarded so that they cannot go live in a later pass.
        if (fromDhcp) {
            applied |= applyKey("network", "dns01");
            applied |= applyKey("network", "dns02");
        } else {
            discardKey("network", "dns01");
            discardKey("network", "dns02");
        }
    } else if (type == "2") {
        stop_udhcp();
        log_main("SYS: DHCP Client service Stopped!!");
        applied |= applyKey("network", "dns01");
        applied |= applyKey("network", "dns02");
        setDnsServerIp(live("network", "dns01").c_str(), live("network", "dns02").c_str());
    }

    bool addressChanged = false, maskChanged = false;
    // The same rule for the address: with type "1" and dhcpupdate "0", a staged ipaddress is
    // dropped, while type "2" applies it whatever dhcpupdate says.
    if (fromDhcp || type == "2") {
        addressChanged = applyKey("network", "ipaddress");
        applied |= applyKey("network", "router");
        maskChanged = applyKey("network", "subnet");
        applied |= addressChanged || maskChanged;
    } else {
        for (const char* key : {"ipaddress", "router", "subnet"})
            discardKey("network", key);
    }

    const std::string address = live("network", "ipaddress"), mask = live("network", "subnet");
    // Boot forces the set-up even when no key changed. A changed router alone does not: it only
    // needs the route steps below.
    const bool readdress = boot != 0 || addressChanged || maskChanged;
    if (readdress) {
        if (isDottedAddress(address.c_str()) && isDottedAddress(mask.c_str()))
            runTool({tool::kIfconfig, tool::kInterface, address, "netmask", mask}, tool::kToolMs);
        zap_console_zomble();
    }
    if (isDottedAddress(gateway.c_str()))
        route({"delete", "default", "gw", gateway});
    const std::string router = live("network", "router");
    if (isDottedAddress(router.c_str()))
        route({"add", "default", "gw", router});
    // Sent only after the new address and default route have been set, as the trap reports the new
    // address.
    if (addressChanged)
        SendLocalTrap(trap_kind::kAddressChanged, kTrapValueText, address.c_str());
    if (readdress)
        UPnP_Setting();
    restartDiscovery();

    // Resets the mark of a DHCP update, so the next pass does not take manually staged values for
    // lease values.
    setLiveValue("network", "dhcpupdate", "0");
    applySectionRow("network");
    return applied ? 1 : 0;
}

void Network_Setting()
{
    if (applyKey("http", "httpport"))
        UPnP_Setting();
    applySectionRow("http");
    applyKey("rtsp", "rtspport");
    applySectionRow("rtsp");

    // Must be read before applyKey below, which may overwrite the group whose route is deleted
    // here.
    const std::string oldGroup = live("multicast", "ipaddress");
    // The all-ones mask limits the route to this single group address. It is removed and added
    // again on each call, even when the group stays the same.
    if (isDottedAddress(oldGroup.c_str()))
        route({"del", "-net", oldGroup, "netmask", kHostMask});
    applyKey("multicast", "ipaddress");
    const std::string group = live("multicast", "ipaddress");
    if (isDottedAddress(group.c_str()))
        route({"add", "-net", group, "netmask", kHostMask, "dev", tool::kInterface});
    for (const char* key : {"videoport", "audioport", "ttl"})
        applyKey("multicast", key);
    applySectionRow("multicast");
}

} // namespace hub
