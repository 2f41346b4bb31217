#pragma once
// Debian's snmptrapd for tests: listens on UDP port 162 of the given addresses
// inside the test's namespace, accepts the given communities only, and writes
// one line per trap it decoded:
//   TRAP to=<transport> community=<security text> enterprise=<oid> generic=<n>
//   specific=<n> uptime=<ticks> vars=<oid = value> ...
#include "mail_ftp_peers.h"

#include <string>
#include <vector>

class TrapPeer {
public:
    TrapPeer(const std::vector<std::string>& addresses, const std::vector<std::string>& communities);
    bool running() const { return running_; }
    // The decoded trap lines so far.
    std::vector<std::string> traps() const;
    // Waits at most timeoutMs until at least count traps were decoded.
    bool waitForTraps(size_t count, int timeoutMs) const;
    std::string log() const { return folder_.read("server.log") + folder_.read("output.log"); }

private:
    PeerFolder folder_;
    testsupport::ChildProcess process_;
    bool running_ = false;
};
