#pragma once
#include "snmpd_conf.h"

// snmpcfg's files (device paths) and the agent it runs.
namespace snmp_files {
constexpr char kAgent[] = "/userdisk/snmpd";
constexpr char kConf[] = "/usr/local/etc/snmp/snmpd.conf";
constexpr char kAgentPid[] = "/tmp/snmpd.pid";
constexpr char kWatcherPid[] = "/tmp/snmpcfg.pid";
constexpr char kPersistentDir[] = "/var/net-snmp";
constexpr char kPersistentConf[] = "/var/net-snmp/snmpd.conf";
} // namespace snmp_files

// Where the agent listens: NUVRA_SNMP_AGENT_ADDRESS (a PC run moves it off the
// privileged port), else every interface on port 161.
const char* agentListenAddress();

// Reads the settings from the store; false when it cannot be bound.
bool readSnmpSettings(SnmpSettings& settings);
// snmp_WriteSnmpdConf: 0; -1 when the store cannot be bound; -2 when the file
// cannot be created. The file is readable by its owner only.
int snmp_WriteSnmpdConf();

// The commands of the command line; their exit statuses.
int snmpStart();
int snmpReConfig();
int snmpStop();
