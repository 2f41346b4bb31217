#pragma once
#include <string>

// The network: address set-up (static or DHCP), DNS, default route, and the
// restart of the daemons that follow the address.
namespace hub {

// Group 0x05 (boot 0) and the boot sequence (boot 1). 1 when any network value
// was applied, else 0.
int initNetworkEnv(int boot);
// Groups 0x06, 0x11, 0x15: HTTP and RTSP ports, the multicast group and its route.
void Network_Setting();

// The DHCP client runs as ctlhub's child. True when it was started now.
bool start_udhcp();
void stop_udhcp();
// Rewrites /etc/resolv.conf with a nameserver line for each valid address.
void setDnsServerIp(const char* dns1, const char* dns2);
// Ends the administrator's terminal sessions (their address may have changed).
void zap_console_zomble();
// "discoverd stop", a bounded wait while it still runs, then "discoverd start".
void restartDiscovery();

// The gateway of the default route in the kernel's route table, as text; empty
// when there is none.
std::string defaultGateway();
// True for a dotted IPv4 address: only such a text becomes a route or address
// argument, so no setting can pass an option to a tool.
bool isDottedAddress(const char* text);

} // namespace hub
