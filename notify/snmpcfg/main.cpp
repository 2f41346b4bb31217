// snmpcfg: writes the SNMP agent's configuration from the store and starts,
// reconfigures or stops the agent.
//
//   snmpcfg start      write the file, run the agent, watch until stopped
//   snmpcfg reConfig   rewrite the file; the agent rereads it (SIGHUP)
//   snmpcfg stop       end the agent and the watching instance
#include "snmp_agent.h"

#include <string>

int main(int argc, char** argv)
{
    const std::string command = argc == 2 ? argv[1] : "";
    if (command == "start")
        return snmpStart();
    if (command == "reConfig")
        return snmpReConfig();
    if (command == "stop")
        return snmpStop();
    return -4;
}
