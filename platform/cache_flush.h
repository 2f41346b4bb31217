#pragma once
// Gives cached file pages back to the kernel when free memory runs low: a file
// of zeros filled in /tmp (the RAM disk on the board) pushes them out, and is
// removed again. A PC run installs a stand-in at /bin/dd that only logs.
#include <string>

// Below this much free memory (KB) the flush runs.
constexpr long kLowFreeMemoryKb = 4000;

// Blocks of 512 KB the flush writes with freeKb free: 80 % of it, rounded down;
// -1 when memory is not low (nothing runs).
int cacheFlushBlocks(long freeKb);

// Free memory and swap in KB from the text of /proc/meminfo; -1 when it cannot
// be read.
long freeKbFromMeminfo(const std::string& meminfo);

// Runs the flush for a reading of freeKb: dd into /tmp/ddd, then removes the
// file. The block count written, or -1 when nothing ran.
int flushFileCache(long freeKb);

// Reads the free memory and flushes when it is low; an unreadable reading
// skips the flush until the next check.
void flushFileCacheWhenLow();
