#pragma once
#include <string>
#include <vector>

// How ctlhub finds and ends other programs: by the pid of a child it started
// itself, or by a daemon's pid file, and always after checking that the pid
// is a live process of the expected name. Nothing is found or killed by name.
namespace hub {

// A pid written as decimal text (nothing else in the text); 0 unless > 1.
int parsePid(const char* text);

// True while pid is a live process (not a zombie) whose command name is name.
bool processIsNamed(int pid, const std::string& name);

// The pid of the running program of that name (a child ctlhub started, or the
// pid in its pid file), or -1.
int IsProcessRunning(const std::string& name);

// Starts a program that runs on after the call (the boot script's "&"). Its
// name for IsProcessRunning is the last part of argv[0]. The pid, or -1.
int startBackground(const std::vector<std::string>& argv);
// Starts a device daemon as startBackground does, supervised: it dies when a
// signal ends it, or when it exits while stopPidFile (the pid file its "stop"
// removes) still names it; with no stopPidFile, whenever it ends.
int startSupervised(const std::vector<std::string>& argv, const std::string& stopPidFile = "");
// Collects the children that have ended.
void reapBackground();
// Logs each supervised child that has died since the last call and starts it
// again with the same arguments. Not while ctlhub stops: a stop signal to the
// process group also ends the children.
void restartDeadChildren();
// Ends every child still running (ctlhub stopping on a PC): SIGTERM, then
// SIGKILL after a grace time.
void stopBackground();

// Runs a tool and waits for it at most timeoutMs; its exit status or -1.
int runTool(const std::vector<std::string>& argv, int timeoutMs);

// SIGKILL to pid (checked), then waits up to a second for it to end.
void Kill_Process(int pid);

} // namespace hub
