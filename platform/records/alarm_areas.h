#pragma once
// The shared-memory areas the event engine writes its requests into, attached
// by their fixed keys (all created by ctlhub at boot).
#include "alarm_records.h"
#include "event_server_buffer.h"
#include "media_records.h"
#include "schedule_map.h"
#include "snmp_trap_buffer.h"

namespace alarm_requests {

struct AlarmAreas {
    tag_Alarm_SnapShot_Buffer* snapshots = nullptr; // 1241
    int snapshotSemId = -1;                         // 1307
    tag_Alarm_Video_Buffer* video = nullptr;        // 1242
    tag_EventServer_Buffer* httpEvents = nullptr;   // 1248
    int httpEventSemId = -1;                        // 1311
    tag_SNMP_Trap_Buffer* traps = nullptr;          // 1247
    int trapSemId = -1;                             // 1310
    tag_IOStatus* ioStatus = nullptr;               // 1246
    const tag_ScheduleMap* schedule = nullptr;      // 1237
};

// True when every area and semaphore set was found; prints the first one missing.
bool attachAlarmAreas(AlarmAreas& areas);

} // namespace alarm_requests
