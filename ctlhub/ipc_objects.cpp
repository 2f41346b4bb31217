#include "ipc_objects.h"

#include "store_owner.h"

#include "ipc_layout.h"
#include "snmp_trap_buffer.h"
#include "sysv_ipc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace hub {
namespace {

struct SegmentSpec {
    int key;
    int size;
    int slot;
};

// Creation order of the segments after the configuration segment.
constexpr SegmentSpec kSegments[] = {
    {ipc::kPreAlarmStoreKey, ipc::kPreAlarmStoreSize, shm_slot::kPreAlarmStore},
    {ipc::kScheduleMapKey, ipc::kScheduleMapSize, shm_slot::kScheduleMap},
    {ipc::kSnapshotRingKey, ipc::kSnapshotRingSize, shm_slot::kSnapshotRing},
    {ipc::kMotionMaskKey, ipc::kMotionMaskSize, shm_slot::kMotionMask},
    {ipc::kSequentialBufferKey, ipc::kSequentialBufferSize, shm_slot::kSequentialBuffer},
    {ipc::kAlarmSnapshotKey, ipc::kAlarmSnapshotSize, shm_slot::kAlarmSnapshot},
    {ipc::kAlarmVideoKey, ipc::kAlarmVideoSize, shm_slot::kAlarmVideo},
    {ipc::kTextMailKey, ipc::kTextMailSize, shm_slot::kTextMail},
    {ipc::kIOStatusKey, ipc::kIOStatusSize, shm_slot::kIOStatus},
    {ipc::kTrapKey, ipc::kTrapSize, shm_slot::kTrap},
    {ipc::kEventServerKey, ipc::kEventServerSize, shm_slot::kEventServer},
    {ipc::kVideoRingKey, ipc::kVideoRingSize, shm_slot::kVideoRing},
    {ipc::kAudioRingKey, ipc::kAudioRingSize, shm_slot::kAudioRing},
};

// The few fields ctlhub writes at creation, in the records of their owners.
namespace initial {
// Snapshot ring 1238: the 16-bit newest-entry index at offset 0; -1 = none yet.
constexpr size_t kSnapshotNewestOffset = 0;
// Alarm snapshot slots 1241: five slots; each starts with its 16-bit number and
// holds a slot lock and one lock per picture record (lock at record offset 16).
constexpr int kAlarmSlots = 5;
constexpr size_t kAlarmSlotSize = 241344;
constexpr size_t kAlarmSlotLockOffsets[] = {1200, 1224 + 16, 81264 + 16, 161304 + 16};
// Alarm video request 1242: one lock in each of its two elements.
constexpr size_t kAlarmVideoLockOffsets[] = {1140 + 76, 1240 + 76};
static_assert(kAlarmSlots * kAlarmSlotSize == size_t(ipc::kAlarmSnapshotSize));
static_assert(1240 + 100 == ipc::kAlarmVideoSize);
} // namespace initial

void initLock(void* segment, size_t offset)
{
    reinterpret_cast<SharedLock*>(static_cast<char*>(segment) + offset)->init();
}

// Creates the segment, or reuses an existing one, zero-filled and recorded in its slot.
void* createSegment(tag_ShmMutex* directory, const SegmentSpec& spec)
{
    int id = CreateShm(spec.key, spec.size);
    if (id < 0 && errno == EEXIST)
        id = OpenShm(spec.key, spec.size);
    if (id < 0) {
        std::fprintf(stderr, "ctlhub: shared memory %d: %s\n", spec.key, std::strerror(errno));
        return nullptr;
    }
    void* segment = GetShmBuffer(id);
    if (segment == reinterpret_cast<void*>(-1)) {
        std::fprintf(stderr, "ctlhub: attach %d: %s\n", spec.key, std::strerror(errno));
        return nullptr;
    }
    std::memset(segment, 0, size_t(spec.size));
    tag_ShmMutex& entry = directory[spec.slot];
    entry.lock.init();
    entry.id = id;
    entry.size = uint32_t(spec.size);
    entry.address = 0;
    return segment;
}

// Creates the set, or opens the existing one, and gives every semaphore its value.
int createSemaphoreSet(int key, int count, int firstValue = 1, int otherValues = 1)
{
    int id = CreateSem(key, count);
    if (id < 0 && errno == EEXIST)
        id = OpenSem(key, count);
    if (id < 0) {
        std::fprintf(stderr, "ctlhub: semaphore set %d: %s\n", key, std::strerror(errno));
        return -1;
    }
    for (int n = 0; n < count; ++n) {
        if (SetSemVal(id, n, n == 0 ? firstValue : otherValues) < 0)
            return -1;
    }
    return id;
}

void fillInitialContents(int key, void* segment)
{
    char* bytes = static_cast<char*>(segment);
    switch (key) {
    case ipc::kSnapshotRingKey:
        *reinterpret_cast<be_i16*>(bytes + initial::kSnapshotNewestOffset) = -1;
        break;
    case ipc::kAlarmSnapshotKey:
        for (int slot = 0; slot < initial::kAlarmSlots; ++slot) {
            char* record = bytes + slot * initial::kAlarmSlotSize;
            *reinterpret_cast<be_i16*>(record) = int16_t(slot);
            for (size_t offset : initial::kAlarmSlotLockOffsets)
                initLock(record, offset);
        }
        break;
    case ipc::kAlarmVideoKey:
        for (size_t offset : initial::kAlarmVideoLockOffsets)
            initLock(segment, offset);
        break;
    case ipc::kTrapKey: {
        // A cold-start trap waits for trapsend from the first moment.
        auto* slots = static_cast<tag_SNMP_Trap_Buffer*>(segment);
        slots[0].trapKind = 1;
        slots[0].state = kTrapSlotQueued;
        break;
    }
    default:
        break;
    }
}

} // namespace

HubIpc& hubIpc()
{
    static HubIpc ipcState;
    return ipcState;
}

int initShareMem()
{
    HubIpc& state = hubIpc();
    int id = CreateShm(ipc::kShmDirectoryKey, ipc::kShmDirectorySize);
    if (id < 0 && errno == EEXIST)
        id = OpenShm(ipc::kShmDirectoryKey, ipc::kShmDirectorySize);
    void* directory = id >= 0 ? GetShmBuffer(id) : reinterpret_cast<void*>(-1);
    if (directory == reinterpret_cast<void*>(-1)) {
        std::fprintf(stderr, "ctlhub: shared memory directory: %s\n", std::strerror(errno));
        return -1;
    }
    std::memset(directory, 0, ipc::kShmDirectorySize);
    state.directory = static_cast<tag_ShmMutex*>(directory);
    for (int slot = 0; slot < shm_slot::kCount; ++slot)
        state.directory[slot].lock.init();

    if (initConfigShareMem(state.directory, shm_slot::kConfigStore) != 0)
        return -1;

    for (const SegmentSpec& spec : kSegments) {
        void* segment = createSegment(state.directory, spec);
        if (segment == nullptr)
            return -1;
        fillInitialContents(spec.key, segment);
        if (spec.key == ipc::kMotionMaskKey && createSemaphoreSet(ipc::kMotionMaskSemKey, 1) < 0)
            return -1;
    }
    return 1;
}

int initSem()
{
    HubIpc& state = hubIpc();
    constexpr int kStoreLockFree = 1;
    constexpr int kNoCommit = 0;
    if ((state.sysLogSemId = createSemaphoreSet(ipc::kSysLogSemKey, 1)) < 0 ||
        (state.storeSemId = createSemaphoreSet(ipc::kStoreSemKey, 2, kStoreLockFree, kNoCommit)) < 0 ||
        (state.codecLockSemId = createSemaphoreSet(ipc::kCodecLockSemKey, 1)) < 0 ||
        (state.snapshotSemId = createSemaphoreSet(ipc::kSnapshotRingSemKey, 30)) < 0 ||
        createSemaphoreSet(ipc::kAlarmSnapshotSemKey, 5) < 0 ||
        createSemaphoreSet(ipc::kTextMailSemKey, 5) < 0 ||
        createSemaphoreSet(ipc::kPreAlarmSemKey, 1) < 0 ||
        (state.trapSemId = createSemaphoreSet(ipc::kTrapSemKey, 5)) < 0 ||
        createSemaphoreSet(ipc::kEventServerSemKey, 10) < 0 ||
        createSemaphoreSet(ipc::kVideoRingSemKey, 30) < 0 ||
        createSemaphoreSet(ipc::kAudioRingSemKey, 30) < 0)
        return -1;
    return 0;
}

} // namespace hub
