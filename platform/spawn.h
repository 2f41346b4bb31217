#pragma once
#include <string>
#include <vector>

// Outside programs are started with fork/exec and an argument vector, never a
// shell. argv[0] is the device path of the program; it is resolved under the
// device root. A setting that reaches a program is one element of argv.

// Starts the program and returns its pid, or -1. A non-empty input becomes its
// standard input (at most a pipe's capacity, 64 KiB: it is written whole
// before the program starts, so nothing waits on a program that never reads);
// otherwise it shares the caller's.
int spawnProgram(const std::vector<std::string>& argv, const std::string& input = std::string());

// Starts the program and waits at most timeoutMs for it to end. Returns its exit
// status, or -1 when it could not start, did not exit normally or was killed
// after the time limit.
int runProgram(const std::vector<std::string>& argv, int timeoutMs = 10000, const std::string& input = std::string());

// Sends sig to pid after checking the pid is a plausible process (> 1).
// Returns kill()'s result, or -1 for a refused pid.
int signalProcess(int pid, int sig);

// True when the process has ended: it no longer exists or is a zombie its
// parent has not collected yet.
bool processEnded(int pid);

// Reads a decimal pid from a pid file under the device root; 0 when missing or invalid.
int readPidFile(const std::string& devicePathOfFile);
// Writes pid as decimal text to a pid file under the device root; false on failure.
bool writePidFile(const std::string& devicePathOfFile, int pid);
