#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

// Host programs for the driver's tests (vcodecd, vcodecdump, ffprobe): fork
// and exec with an argument vector, no shell.
struct ProgramResult {
    int status = -1; // exit status, or -1 when it did not exit normally in time
    std::string out, err;
};

// Runs the program to its end (at most timeoutMs) and collects its output.
ProgramResult runProgramCapture(const std::vector<std::string>& argv, int timeoutMs = 60000);

// Starts the program with its output going to logFile; its pid.
pid_t startProgram(const std::vector<std::string>& argv, const std::string& logFile);
// Waits at most timeoutMs for it to end; its exit status, or -1 (then killed).
int waitProgram(pid_t pid, int timeoutMs);

// Starts vcodecd under the current device root and waits for its socket.
pid_t startVcodecd(const std::string& logFile);
