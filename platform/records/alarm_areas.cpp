/*
 * Collects the addresses and semaphore set ids of the alarm areas into one AlarmAreas. Nothing is
 * created here, so the areas must exist before the call.
 */
#include "alarm_areas.h"

#include "ipc_layout.h"
#include "sysv_ipc.h"

#include <cstdio>

namespace alarm_requests {
namespace {

// Record is deduced from the member passed as out, so the member's type decides how the segment is
// viewed. out is left alone on failure.
template <typename Record>
bool attach(int key, int size, Record*& out)
{
    auto segment = AttachShm<Record>(key, size);
    if (!segment) {
        std::printf("alarm areas: shared memory %d missing\n", key);
        return false;
    }
    out = segment.address;
    return true;
}

// Unlike attach, this stores the negative result in out when it fails.
bool open(int key, int count, int& out)
{
    out = OpenSem(key, count);
    if (out < 0)
        std::printf("alarm areas: semaphore set %d missing\n", key);
    return out >= 0;
}

} // namespace

bool attachAlarmAreas(AlarmAreas& areas)
{
    // The chain stops at the first miss: members before it stay filled and those after it keep
    // their defaults, so use the struct only after true.
    return attach(ipc::kAlarmSnapshotKey, ipc::kAlarmSnapshotSize, areas.snapshots) &&
        open(ipc::kAlarmSnapshotSemKey, alarm_snapshot::kSlots, areas.snapshotSemId) &&
        attach(ipc::kAlarmVideoKey, ipc::kAlarmVideoSize, areas.video) &&
        attach(ipc::kEventServerKey, ipc::kEventServerSize, areas.httpEvents) &&
        open(ipc::kEventServerSemKey, kEventServerSlots, areas.httpEventSemId) &&
        attach(ipc::kTrapKey, ipc::kTrapSize, areas.traps) && open(ipc::kTrapSemKey, kTrapSlots, areas.trapSemId) &&
        attach(ipc::kIOStatusKey, ipc::kIOStatusSize, areas.ioStatus) &&
        attach(ipc::kScheduleMapKey, ipc::kScheduleMapSize, areas.schedule);
}

} // namespace alarm_requests
