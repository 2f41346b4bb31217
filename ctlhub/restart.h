#pragma once

namespace hub {

// What happens after the current pass: nothing, or a restart of the device.
constexpr int kRestartNone = 0;
constexpr int kRestartDevice = 30;

int& restartLevel();

// Acts on the restart level and sets it back: a device restart starts haltdog,
// the tool that stops feeding the watchdog.
void CheckRestart();

} // namespace hub
