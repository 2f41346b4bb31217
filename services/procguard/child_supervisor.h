#pragma once
// Restarts one device program as procguard's own child. The instance to stop
// first is procguard's child, or before it ever started one the instance the
// boot script recorded in /var/run/<name>.pid, each by its pid and only while
// that pid is still this program. No process is looked up by name.
#include <string>
#include <sys/types.h>

class ChildSupervisor {
public:
    explicit ChildSupervisor(std::string name) : name_(std::move(name)) {}
    ~ChildSupervisor();

    // Stops the running instance (SIGKILL, at most 1 s to end) and starts
    // /userdisk/<name>; the new pid, or -1.
    pid_t restart();
    // Collects the child once it ended.
    void reap();
    // Ends the child (SIGTERM, then SIGKILL after 1 s), for procguard's own end.
    void stopChild();
    pid_t child() const { return child_; }

private:
    bool isOurProgram(pid_t pid) const;
    void stopInstance(pid_t pid, int signal);

    std::string name_;
    pid_t child_ = 0;
};
