#pragma once
#include "byte_order.h"
#include "ini_element.h"
#include "ipc_layout.h"
#include "shared_lock.h"

#include <cstddef>

// The shared-memory directory (segment 1200): one slot per segment the control
// daemon creates. Other programs read only slot 0's size (the configuration
// segment's size depends on the INI file).
struct tag_ShmMutex {
    SharedLock lock;
    be_i32 id;
    be32 size;
    be32 address; // the creator's attach address; never meaningful elsewhere, left 0
};
static_assert(sizeof(tag_ShmMutex) == 36);
static_assert(offsetof(tag_ShmMutex, id) == 24);
static_assert(offsetof(tag_ShmMutex, size) == 28);
static_assert(offsetof(tag_ShmMutex, address) == 32);

namespace shm_slot {
constexpr int kCount = 16;
constexpr int kConfigStore = 0;
constexpr int kPreAlarmStore = 1;
constexpr int kScheduleMap = 3;
constexpr int kSnapshotRing = 4;
constexpr int kMotionMask = 5;
constexpr int kSequentialBuffer = 6;
constexpr int kAlarmSnapshot = 7;
constexpr int kAlarmVideo = 8;
constexpr int kVideoRing = 9;
constexpr int kAudioRing = 10;
constexpr int kTextMail = 11;
constexpr int kIOStatus = 12;
constexpr int kTrap = 13;
constexpr int kEventServer = 14;
} // namespace shm_slot
static_assert(sizeof(tag_ShmMutex) * shm_slot::kCount == ipc::kShmDirectorySize);

// The configuration segment (key 1201): a big-endian row count (rows before the
// end row), then the rows and an all-zero end row.
namespace config_segment {
constexpr size_t kRowsOffset = 4;
// The four built-in flag sections fill rows 0 to 78; INI rows start here.
constexpr int kFirstIniRow = 79;
// Size for an INI file of iniRows section and key lines: the built-in rows
// and the end row on top.
constexpr size_t sizeFor(int iniRows)
{
    return kRowsOffset + size_t(iniRows + kFirstIniRow + 1) * sizeof(tag_IniElement);
}

inline be_i32* rowCount(void* segment) { return static_cast<be_i32*>(segment); }
inline tag_IniElement* rows(void* segment)
{
    return reinterpret_cast<tag_IniElement*>(static_cast<char*>(segment) + kRowsOffset);
}
} // namespace config_segment
