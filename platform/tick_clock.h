#pragma once

// Ticks since boot from the tick driver /dev/puller. The driver opens on first
// use; when it exists but cannot be opened or read, the process ends with status 1.
// Where the device root has no such character device (a PC), the clock is
// CLOCK_MONOTONIC at 100 ticks per second.
unsigned GetTicksSinceBoot();
unsigned GetTicksPerSec();
