#pragma once
// Gives cached file pages back to the kernel when free memory runs low. On the
// board a file filled in the RAM disk pushes them out; on a PC the kernel
// manages its page cache itself, so this hook does nothing there.
void flushFileCacheWhenLow();
