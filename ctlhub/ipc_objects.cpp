/*
 * Builds the shared memory segments and semaphore sets at boot and keeps what ctlhub needs of them
 * in one HubIpc per process. initShareMem clears the directory first, because the configuration
 * segment and then each segment of the table are entered in it. Each of these table segments is
 * zeroed, recorded in its slot and then given its non-zero contents. initSem creates the semaphore
 * sets apart from the motion-mask one. Both can run again over objects that exist: these are
 * reopened under the same id and reset, and a failing step ends the run with -1, leaving earlier
 * objects in place.
 */
#include "ipc_objects.h"

#include "store_owner.h"

#include "alarm_records.h"
#include "ipc_layout.h"
#include "media_records.h"
#include "snmp_trap_buffer.h"
#include "sysv_ipc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace hub {
namespace {

// One row of the creation table; slot is the segment's index in the shared directory.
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

// Creates the segment, or reuses an existing one, zero-filled and recorded in its slot.
void* createSegment(tag_ShmMutex* directory, const SegmentSpec& spec)
{
    // EEXIST means that an earlier run left the segment. It is opened instead of replaced, so
    // programs still attached to it see the new contents.
    int id = CreateShm(spec.key, spec.size);
    if (id < 0 && errno == EEXIST)
        id = OpenShm(spec.key, spec.size);
    if (id < 0) {
        std::fprintf(stderr, "ctlhub: shared memory %d: %s\n", spec.key, std::strerror(errno));
        return nullptr;
    }
    void* segment = AttachShmById<void>(id).address;
    if (segment == nullptr) {
        std::fprintf(stderr, "ctlhub: attach %d: %s\n", spec.key, std::strerror(errno));
        return nullptr;
    }
    // The kernel hands out new segments zeroed, so this matters for a reused one, which still
    // holds the last run's data.
    std::memset(segment, 0, size_t(spec.size));
    tag_ShmMutex& entry = directory[spec.slot];
    entry.lock.init();
    entry.id = id;
    entry.size = uint32_t(spec.size);
    // An attach address holds only within one process, so the shared entry carries none.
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
        // A reused set may hold any count, so every semaphore is set outright. The store set with
        // count 2 and values 1 and 0 gets a free lock at 0 and no signal at 1.
        if (SetSemVal(id, n, n == 0 ? firstValue : otherValues) < 0)
            return -1;
    }
    return id;
}

// Expects a segment that is already zeroed and writes only what must differ from zero; keys
// without a case stay all zero.
void fillInitialContents(int key, void* segment)
{
    switch (key) {
    case ipc::kSnapshotRingKey:
        // Zero would pass for the index of a picture.
        static_cast<tag_SnapShot_Ring*>(segment)->newest = -1; // no picture yet
        break;
    case ipc::kAlarmSnapshotKey: {
        auto* slots = static_cast<tag_Alarm_SnapShot_Buffer*>(segment);
        for (int slot = 0; slot < alarm_snapshot::kSlots; ++slot) {
            // After the zero fill every slot would call itself 0, so each one gets its own number.
            slots[slot].slotNumber = int16_t(slot);
            slots[slot].lock.init();
            for (tag_SnapShot_Element& image : slots[slot].images)
                image.lock.init();
        }
        break;
    }
    case ipc::kAlarmVideoKey:
        for (tag_Alarm_Video_Buffer_Element& element : static_cast<tag_Alarm_Video_Buffer*>(segment)->elements)
            element.lock.init();
        break;
    case ipc::kTrapKey: {
        // A cold-start trap waits for trapsend from the first moment.
        auto* slots = static_cast<tag_SNMP_Trap_Buffer*>(segment);
        // Written straight into slot 0, without the semaphore that SendLocalTrap goes through; the
        // other slots stay free.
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
    void* directory = AttachShmById<void>(id).address;
    if (directory == nullptr) {
        std::fprintf(stderr, "ctlhub: shared memory directory: %s\n", std::strerror(errno));
        return -1;
    }
    std::memset(directory, 0, ipc::kShmDirectorySize);
    state.directory = static_cast<tag_ShmMutex*>(directory);
    // Slots that get no segment have their lock set up too, and keep size 0 from the clearing
    // above.
    for (int slot = 0; slot < shm_slot::kCount; ++slot)
        state.directory[slot].lock.init();

    // This one reports success as 0, unlike initShareMem itself, which returns 1.
    if (initConfigShareMem(state.directory, shm_slot::kConfigStore) != 0)
        return -1;

    for (const SegmentSpec& spec : kSegments) {
        void* segment = createSegment(state.directory, spec);
        if (segment == nullptr)
            return -1;
        fillInitialContents(spec.key, segment);
        if (spec.key == ipc::kTrapKey)
            state.trapSlots = static_cast<tag_SNMP_Trap_Buffer*>(segment);
        else if (spec.key == ipc::kScheduleMapKey)
            state.scheduleMap = segment;
        // initSem leaves this set out, so it exists only through this step.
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
    // The chain stops at the first set that fails. The commit signal must start at 0, since a 1
    // there would read as a commit already raised; the semaphores of all other sets start at 1,
    // free to take.
    if ((state.sysLogSemId = createSemaphoreSet(ipc::kSysLogSemKey, 1)) < 0 ||
        (state.storeSemId = createSemaphoreSet(ipc::kStoreSemKey, 2, kStoreLockFree, kNoCommit)) < 0 ||
        (state.codecLockSemId = createSemaphoreSet(ipc::kCodecLockSemKey, 1)) < 0 ||
        (state.snapshotSemId = createSemaphoreSet(ipc::kSnapshotRingSemKey, 30)) < 0 ||
        createSemaphoreSet(ipc::kAlarmSnapshotSemKey, 5) < 0 || createSemaphoreSet(ipc::kTextMailSemKey, 5) < 0 ||
        createSemaphoreSet(ipc::kPreAlarmSemKey, 1) < 0 ||
        (state.trapSemId = createSemaphoreSet(ipc::kTrapSemKey, 5)) < 0 ||
        createSemaphoreSet(ipc::kEventServerSemKey, 10) < 0 || createSemaphoreSet(ipc::kVideoRingSemKey, 30) < 0 ||
        createSemaphoreSet(ipc::kAudioRingSemKey, 30) < 0)
        return -1;
    return 0;
}

} // namespace hub
