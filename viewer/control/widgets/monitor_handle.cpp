/*
 * Looks the monitor up again on each call, caching nothing.
 */
#include "monitor_handle.h"

bool CMonitorHandle::IsPrimary() const
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    return GetMonitorInfoW(monitor_, &info) && info.dwFlags == MONITORINFOF_PRIMARY;
}
