#pragma once
// Segment 1234, the pre-alarm block store: kBlockCount allocation entries, then
// kBlockCount blocks of kBlockSize bytes; entry k describes block k. mediasrv
// writes the blocks and their links; the clip senders read a chain of them and
// lower the reference counts under each entry's lock.

#include "byte_order.h"
#include "ipc_layout.h"
#include "shared_lock.h"

#include <cstddef>
#include <cstdint>

namespace prealarm {

constexpr int kBlockSize = 2048;
constexpr int kBlockCount = 4511;

} // namespace prealarm

struct tag_AllocTable {
    be32 markTick;    // tick when the block was last marked for a clip
    be16 listed;      // 1 while the block is in mediasrv's referenced list
    be_i16 refCount;  // clip senders that still have to read the block
    be16 usedLength;  // bytes used in the block, 1 to kBlockSize
    be_i16 prevBlock; // block written before this one
    be16 nextBlock;   // block written after this one
    uint8_t unused[2];
    be32 owner;      // non-zero while a GOP of mediasrv holds the block (mediasrv's own id)
    SharedLock lock; // guards refCount and owner between mediasrv and the senders
};

static_assert(sizeof(tag_AllocTable) == 44);
static_assert(offsetof(tag_AllocTable, listed) == 4);
static_assert(offsetof(tag_AllocTable, refCount) == 6);
static_assert(offsetof(tag_AllocTable, usedLength) == 8);
static_assert(offsetof(tag_AllocTable, prevBlock) == 10);
static_assert(offsetof(tag_AllocTable, nextBlock) == 12);
static_assert(offsetof(tag_AllocTable, owner) == 16);
static_assert(offsetof(tag_AllocTable, lock) == 20);

namespace prealarm {

constexpr size_t kAllocTableOffset = 0;
constexpr size_t kBlockAreaOffset = kAllocTableOffset + size_t(kBlockCount) * sizeof(tag_AllocTable);
constexpr size_t kUsedSize = kBlockAreaOffset + size_t(kBlockCount) * kBlockSize;

static_assert(kBlockAreaOffset == 198484);
static_assert(kUsedSize + 172 == size_t(ipc::kPreAlarmStoreSize), "the last 172 bytes are unused");

inline tag_AllocTable* allocTable(void* segment)
{
    return reinterpret_cast<tag_AllocTable*>(static_cast<char*>(segment) + kAllocTableOffset);
}
inline char* blockArea(void* segment) { return static_cast<char*>(segment) + kBlockAreaOffset; }

// A clip is the chain from its first block along the nextBlock links up to and
// including its last block. Visits each block's used bytes in order; stops and
// returns false when visit returns false or the chain is broken (an index or a
// used length out of range, or no last block within kBlockCount steps), since
// the entries are shared memory another process writes.
template <typename Visit>
bool forEachChainBlock(const char* blocks, const tag_AllocTable* entries, int first, int last, Visit visit)
{
    if (first < 0 || first >= kBlockCount || last < 0 || last >= kBlockCount)
        return false;
    int n = first;
    for (int steps = 0; steps < kBlockCount; ++steps) {
        unsigned used = entries[n].usedLength;
        if (used > unsigned(kBlockSize))
            return false;
        if (!visit(n, reinterpret_cast<const uint8_t*>(blocks + size_t(n) * kBlockSize), used))
            return false;
        if (n == last)
            return true;
        n = entries[n].nextBlock;
        if (n >= kBlockCount)
            return false;
    }
    return false;
}

} // namespace prealarm
