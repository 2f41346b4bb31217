#pragma once
// Device paths of the outside programs ctlhub starts, the pid files by which it
// finds the daemons, and the time limits of its waits. Every wait ctlhub does
// during a pass holds the store lock, so none of them is unbounded.
namespace tool {

// Board tools.
constexpr char kBusPrep[] = "/var/kivonet/busprep";
constexpr char kHaltDog[] = "/var/kivonet/haltdog";
constexpr char kSerialBridge[] = "/var/kivonet/serbridged";
constexpr char kLedPin[] = "/userdisk/ledpin";
constexpr char kFirmwareCheck[] = "/userdisk/fwverify";
constexpr char kAudioCodecTool[] = "/userdisk/acodecreg";
// Device programs and daemons.
constexpr char kEventEngine[] = "/userdisk/pinprobe";
constexpr char kDhcpClient[] = "/userdisk/udhcpc";
constexpr char kDiscovery[] = "/userdisk/discoverd";
constexpr char kUpnp[] = "/userdisk/devupnp";
constexpr char kSnmpConfig[] = "/userdisk/snmpcfg";
// System tools.
constexpr char kIfconfig[] = "/sbin/ifconfig";
constexpr char kRoute[] = "/sbin/route";
constexpr char kHwClock[] = "/sbin/hwclock";
constexpr char kDate[] = "/bin/date";
constexpr char kChpasswd[] = "/usr/sbin/chpasswd";

// The network interface of the board.
constexpr char kInterface[] = "ixp1";

// Pid files of the daemons that keep one; every other program started by the
// boot script has "/var/run/<name>.pid".
constexpr char kDiscoveryPidFile[] = "/tmp/discoverd.pid";
constexpr char kUpnpPidFile[] = "/tmp/devupnp.pid";
constexpr char kSnmpConfigPidFile[] = "/tmp/snmpcfg.pid";
constexpr char kBootPidDirectory[] = "/var/run/";

// Time limits.
constexpr int kToolMs = 5000;             // a tool ctlhub waits for
constexpr int kSnmpReconfigureMs = 10000; // snmpcfg reConfig sleeps 2 s itself
constexpr int kDaemonStopMs = 5000;       // discoverd leaving after "stop"
constexpr int kUpnpHandshakeMs = 10000;   // devupnp's flags after SIGINT or start
constexpr int kUploadHandshakeMs = 20000; // mediasrv's startupload1
constexpr int kMediaServerStopMs = 30000; // mediasrv ending on webstop
constexpr int kStreamHandshakeMs = 3000;  // a streaming server giving up the codec
constexpr int kCodecLockMs = 5000;        // the capture thread's codec lock (held per frame)

} // namespace tool
