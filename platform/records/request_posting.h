#pragma once
// Posting one request into the engine's output areas. Slot areas follow the
// request-slot protocol: a slot's semaphore is tried without waiting, a busy
// or used slot is skipped, and the word that publishes the request is written
// last. Each function is true when the request was posted.
#include "alarm_areas.h"

#include <cstdint>
#include <string>

namespace alarm_requests {

bool postTrap(const AlarmAreas& areas, int kind, int valueType, int intValue, const std::string& text);

bool postHttpEvent(const AlarmAreas& areas, int serverMask, const std::string& firstQuery,
                   const std::string& secondQuery);

struct SnapshotRequest {
    uint32_t destinations = 0; // alarm_snapshot::kByMail | kByFtp
    bool preAlarm = false;     // a picture from before the alarm, taken near preAlarmTick
    unsigned preAlarmTick = 0;
    bool after = false; // a picture from after the alarm, taken near afterTick
    unsigned afterTick = 0;
    std::string subject, text, eventName;
};
bool postSnapshot(const AlarmAreas& areas, const SnapshotRequest& request);

struct VideoRequest {
    uint32_t destinations = 0; // alarm_snapshot::kByMail | kByFtp, one block reference each
    int preAlarmBytes = 0;
    int afterBytes = 0;     // 0: no after part
    unsigned alarmTick = 0; // the alarm moment
    uint32_t startSeconds = 0, startMicroseconds = 0;
    std::string subject, text;
};
// Only while no other request is active.
bool postVideoRequest(const AlarmAreas& areas, const VideoRequest& request);

// Digital inputs, outputs and power inputs as status items (kind 4, 6 and 2;
// value bytes: input number, state 0 or 1), ended by a kind 0.
struct IoState {
    bool digitalInput[2] = {};
    bool digitalOutput[2] = {};
    bool powerInput[2] = {};
};
void publishIoStatus(const AlarmAreas& areas, const IoState& state);

} // namespace alarm_requests
