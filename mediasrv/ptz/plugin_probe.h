#pragma once
// Asking a PTZ driver plug-in for its model record without loading it into the
// asking process: the file's ELF header is checked first, then the helper
// program /userdisk/ptzprobe loads it in a child process with limits on CPU
// time, memory and wall time and returns the record over a pipe; the record is
// checked before anyone uses it. The helper runs in a process group of its
// own, ended whole when the probe is over.
#include "ptz_protocol.h"

#include <string>

// The helper's exit statuses.
constexpr int kProbeExitNoOpen = 2;
constexpr int kProbeExitNoLoad = 3;
constexpr int kProbeExitNoModel = 4;
constexpr int kProbeExitNoUnload = 5;

enum class ProbeOutcome {
    Ok,
    NotElf,        // not a shared object for this machine
    OpenFailed,    // the dynamic loader refused it
    NoLoadEntry,   // LoadPTZModule missing
    NoModelEntry,  // GetModelInfo missing
    NoUnloadEntry, // UnLoadPTZModule missing (only asked for with callUnload)
    Failed,        // crashed, ran out of time or memory, or wrote no whole record
    BadRecord,     // the record fails ptz::modelInfoFault
};

struct ProbeResult {
    ProbeOutcome outcome;
    std::string detail;
};

struct ProbeLimits {
    int cpuSeconds = 2;
    int wallMs = 5000;
    long memoryBytes = 256L << 20;
};

// hostPath is a path of this machine (devicePath() already applied).
ProbeResult probePlugin(const std::string& hostPath, bool callUnload, ptz::tag_PtzModelInfo& info,
                        const ProbeLimits& limits = {});

// Empty when the file starts with the ELF header of a shared object for this
// machine (class, byte order, type and architecture); otherwise why not.
std::string elfHeaderFault(const std::string& hostPath);
