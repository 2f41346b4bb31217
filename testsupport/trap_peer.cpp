#include "trap_peer.h"

#include "bounded_waits.h"

#include <fstream>

TrapPeer::TrapPeer(const std::vector<std::string>& addresses, const std::vector<std::string>& communities)
{
    std::ofstream conf(folder_.path() + "/snmptrapd.conf");
    for (const std::string& community : communities)
        conf << "authCommunity log " << community << "\n";
    conf << "format1 TRAP to=%b community=%P enterprise=%N generic=%w specific=%q uptime=%T vars=%V| %v\n";
    conf.close();
    std::string listen;
    for (const std::string& address : addresses)
        listen += (listen.empty() ? "udp:" : ",udp:") + address + ":162";
    testsupport::ChildOptions options;
    // No MIBs to load, and its persistent files in the private folder.
    options.environment = {"MIBS=", "SNMP_PERSISTENT_DIR=" + folder_.path()};
    options.logFile = folder_.path() + "/output.log";
    // The traps go to a log file of its own, which it flushes line by line
    // (its standard output is buffered).
    if (!process_.start({"/usr/sbin/snmptrapd", "-f", "-Lf", folder_.path() + "/server.log", "-C", "-c",
                         folder_.path() + "/snmptrapd.conf", "-p", folder_.path() + "/snmptrapd.pid", listen},
                        options))
        return;
    running_ = testsupport::eventually(
        [&] { return folder_.read("server.log").find("NET-SNMP version") != std::string::npos; },
        std::chrono::milliseconds(10000));
}

std::vector<std::string> TrapPeer::traps() const
{
    // A trap without variables ends without its line break: split at each start.
    const std::string log = folder_.read("server.log");
    const std::string start = "TRAP to=";
    std::vector<std::string> lines;
    for (size_t at = log.find(start); at != std::string::npos;) {
        size_t next = log.find(start, at + 1);
        std::string line = log.substr(at, next == std::string::npos ? std::string::npos : next - at);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
            line.pop_back();
        lines.push_back(line);
        at = next;
    }
    return lines;
}

bool TrapPeer::waitForTraps(size_t count, int timeoutMs) const
{
    return testsupport::eventually([&] { return traps().size() >= count; }, std::chrono::milliseconds(timeoutMs));
}
