#pragma once
// A monitor handle and whether it is the primary monitor.
#include <windows.h>

class CMonitorHandle {
public:
    CMonitorHandle() = default;
    explicit CMonitorHandle(HMONITOR monitor) : monitor_(monitor) {}
    void Attach(HMONITOR monitor) { monitor_ = monitor; }
    HMONITOR Handle() const { return monitor_; }
    // False also when the system cannot describe the monitor.
    bool IsPrimary() const;

private:
    HMONITOR monitor_ = nullptr;
};
