#pragma once

// The network services and their daemons, the serial tunnelling daemon, the
// PTZ driver slots and the timed snapshots.
namespace hub {

// Group 0x10, and after an address or HTTP port change: stops devupnp (SIGINT
// to the pid in process/devupnp1) and, when upnp/enable is "1", starts it
// again, each time waiting a bounded time for its two process flags.
void UPnP_Setting();
// Group 0x12: applies the snmp keys; "snmpcfg reConfig" when any changed and
// snmpcfg runs.
void Snmp_Setting();
// Group 0x13 and boot: serbridged runs while serial/ptzdriver is "1".
void Portlink_Setting();
// Group 0x14, after the commit: closes the first gap among the uploaded driver
// slots 06 to 10, renaming their files /inilog/NN.so along.
void CamCtrl_Setting();
// Group 0x16 and boot: timed snapshot keys (timedsend reads them itself).
void Sequential_Setting();

} // namespace hub
