/*
 * Reads free memory and swap, turns the sum into a block count, and has dd write that many zero
 * blocks to a file that is then removed. A negative number means "unknown" or "not low" at each
 * stage and stops the chain before a program is started.
 */
#include "cache_flush.h"

#include "device_root.h"
#include "spawn.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {
constexpr char kFillTool[] = "/bin/dd";
constexpr char kFillFile[] = "/tmp/ddd";
constexpr int kBlockKb = 512;
constexpr int kFillTimeoutMs = 30000;

// The value of one "Name:   N kB" line; -1 when absent.
long meminfoField(const std::string& meminfo, const std::string& name)
{
    std::istringstream lines(meminfo);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, name.size() + 1, name + ":") != 0)
            continue;
        long kb = -1;
        return std::sscanf(line.c_str() + name.size() + 1, "%ld", &kb) == 1 && kb >= 0 ? kb : -1;
    }
    return -1;
}
} // namespace

int cacheFlushBlocks(long freeKb)
{
    if (freeKb < 0 || freeKb >= kLowFreeMemoryKb)
        return -1;
    // 3999 KB gives 3199 KB after the 80 % cut, so 6 blocks; 600 KB gives 480 KB and so 0 blocks,
    // which still counts as a run because callers stop on negative values.
    return int(double(freeKb) * 0.8) / kBlockKb;
}

long freeKbFromMeminfo(const std::string& meminfo)
{
    long memory = meminfoField(meminfo, "MemFree");
    long swap = meminfoField(meminfo, "SwapFree");
    return memory < 0 || swap < 0 ? -1 : memory + swap;
}

int flushFileCache(long freeKb)
{
    int blocks = cacheFlushBlocks(freeKb);
    if (blocks < 0)
        return -1;
    std::printf("dd if=/dev/zero of=%s bs=512k count=%d;rm %s\n", kFillFile, blocks, kFillFile);
    const std::string fill = devicePath(kFillFile);
    runProgram({kFillTool, "if=/dev/zero", "of=" + fill, "bs=512k", "count=" + std::to_string(blocks)}, kFillTimeoutMs);
    // Done whatever the outcome of the run, so a partly written file does not go on using memory.
    std::remove(fill.c_str());
    return blocks;
}

void flushFileCacheWhenLow()
{
    std::ifstream file("/proc/meminfo");
    std::stringstream text;
    text << file.rdbuf();
    flushFileCache(freeKbFromMeminfo(text.str()));
}
