/*
 * Writes alarm requests into shared memory for other programs to carry out. Traps and HTTP events
 * leave the choice of slot to queueInFreeSlot and supply only a lambda that fills it, while
 * postSnapshot walks its slots itself because each has two in-use words. A video request has a
 * single record, gated by its own active and inUse words instead of a semaphore. Snapshot and
 * video requests follow the same order: fill the fields, fence, then set the in-use words.
 * publishIoStatus queues nothing and simply overwrites the current status.
 */
#include "request_posting.h"

#include "request_slots.h"
#include "sysv_ipc.h"

#include <atomic>
#include <cstring>

namespace alarm_requests {
namespace {

constexpr uint8_t kPowerInputItem = 2;
constexpr uint8_t kDigitalInputItem = 4;
constexpr uint8_t kDigitalOutputItem = 6;

// The request's fields are visible before the word that publishes it.
void publishFence() { std::atomic_thread_fence(std::memory_order_release); }

void clearVideoElement(tag_Alarm_Video_Buffer_Element& element)
{
    // Everything before the lock; the lock stays as ctlhub initialised it.
    std::memset(static_cast<void*>(&element), 0, offsetof(tag_Alarm_Video_Buffer_Element, lock));
}

void fillVideoElement(tag_Alarm_Video_Buffer_Element& element, uint32_t destinations, int budget)
{
    clearVideoElement(element);
    element.state = 1;
    element.sendByMail = (destinations & alarm_snapshot::kByMail) ? 1 : 0;
    element.sendByFtp = (destinations & alarm_snapshot::kByFtp) ? 1 : 0;
    element.byteBudget = budget;
    // The clear leaves 0 here, which is a real block index in the pre-alarm store; -1 names no
    // block, and forEachChainBlock refuses it.
    element.firstBlock = -1;
    element.lastBlock = -1;
}

} // namespace

bool postTrap(const AlarmAreas& areas, int kind, int valueType, int intValue, const std::string& text)
{
    return queueInFreeSlot(areas.traps, areas.trapSemId, kTrapSlots, [&](tag_SNMP_Trap_Buffer& slot) {
        // Removes the previous trap's text and number, so a value type that carries neither leaves
        // both zero. This also zeroes state, so the slot can be marked as queued only after the
        // fill.
        std::memset(static_cast<void*>(&slot), 0, sizeof slot);
        slot.trapKind = kind;
        slot.valueType = valueType;
        if (valueType == kTrapValueInteger)
            slot.intValue = intValue;
        else if (valueType == kTrapValueText)
            copyTextField(slot.text, text.c_str());
    });
}

bool postHttpEvent(const AlarmAreas& areas, int serverMask, const std::string& firstQuery,
                   const std::string& secondQuery)
{
    return queueInFreeSlot(areas.httpEvents, areas.httpEventSemId, kEventServerSlots,
                           [&](tag_EventServer_Buffer& slot) {
                               std::memset(static_cast<void*>(&slot), 0, sizeof slot);
                               copyTextField(slot.firstQuery, firstQuery.c_str());
                               copyTextField(slot.secondQuery, secondQuery.c_str());
                               // Servers 1 and 3, for example, are bits 0 and 2, giving a mask of
                               // 5.
                               slot.serverMask = serverMask;
                           });
}

bool postSnapshot(const AlarmAreas& areas, const SnapshotRequest& request)
{
    using namespace alarm_snapshot;
    for (int k = 0; k < kSlots; ++k) {
        // A semaphore that was not obtained must not be released, so this path skips V_Sem; every
        // later exit from the loop body releases it.
        if (P_Sem_nw(areas.snapshotSemId, k) != 1)
            continue;
        tag_Alarm_SnapShot_Buffer& slot = areas.snapshots[k];
        // The trigger and after parts have separate in-use words, and the slot can be reused only
        // when both are zero.
        if (slot.inUse[kTriggerPart] != 0 || slot.inUse[kAfterPart] != 0) {
            V_Sem(areas.snapshotSemId, k);
            continue;
        }
        const int16_t ftp = (request.destinations & kByFtp) ? 1 : 0;
        const int16_t mail = (request.destinations & kByMail) ? 1 : 0;
        slot.cancel = 0;
        slot.progress[kTriggerPart] = 0;
        slot.progress[kAfterPart] = 0;
        // One {ftp, mail} pair per part. With both destinations and no after picture, the trigger
        // part gets {1, 1} and the after part {0, 0}.
        slot.pending[kTriggerPart] = {ftp, mail};
        slot.pending[kAfterPart] = {int16_t(request.after ? ftp : 0), int16_t(request.after ? mail : 0)};
        slot.pictureFlags = request.preAlarm ? kPreAlarm : 0;
        slot.toCollect = int16_t(kTrigger | (request.preAlarm ? kPreAlarm : 0) | (request.after ? kAfter : 0));
        slot.destinations = request.destinations;
        copyTextField(slot.subject, request.subject.c_str());
        copyTextField(slot.text, request.text.c_str());
        slot.afterBestIndex = 0;
        // The largest 32-bit value, so any smaller distance counts as an improvement.
        slot.afterBestDistance = 0xFFFFFFFFu;
        copyTextField(slot.eventName, request.eventName.c_str());
        // Only the flag is reset. The picture bytes of an earlier request stay in place, so an
        // image means nothing until valid is set again.
        for (tag_SnapShot_Element& image : slot.images)
            image.valid = 0;
        slot.images[kPreAlarmImage].tick = request.preAlarmTick;
        slot.images[kAfterImage].tick = request.afterTick;
        publishFence();
        slot.inUse[kAfterPart] = request.after ? 1 : 0;
        slot.inUse[kTriggerPart] = 1;
        V_Sem(areas.snapshotSemId, k);
        return true;
    }
    return false;
}

bool postVideoRequest(const AlarmAreas& areas, const VideoRequest& request)
{
    using namespace alarm_video;
    tag_Alarm_Video_Buffer& video = *areas.video;
    // Both words must be zero before anything is written, otherwise the fields of a running
    // request would be overwritten.
    if (video.active != 0 || video.inUse != 0)
        return false;
    video.destinations = int32_t(request.destinations);
    video.phase = kMarkPreAlarm;
    copyTextField(video.subject, request.subject.c_str());
    copyTextField(video.text, request.text.c_str());
    tag_Alarm_Video_Buffer_Element& pre = video.elements[kPreAlarmPart];
    fillVideoElement(pre, request.destinations, request.preAlarmBytes);
    pre.startSeconds = request.startSeconds;
    pre.startMicroseconds = request.startMicroseconds;
    pre.endTick = request.alarmTick;
    // Tells from the pre-alarm element alone whether the after element was filled too.
    pre.afterWanted = request.afterBytes > 0 ? 1 : 0;
    tag_Alarm_Video_Buffer_Element& after = video.elements[kAfterPart];
    if (request.afterBytes > 0) {
        fillVideoElement(after, request.destinations, request.afterBytes);
        after.startSeconds = request.startSeconds;
        after.startMicroseconds = request.startMicroseconds;
    } else {
        // Without an after part the element still has to be wiped, or it would keep the state and
        // destinations of an earlier request.
        clearVideoElement(after);
    }
    publishFence();
    video.inUse = 1;
    video.active = 1;
    return true;
}

void publishIoStatus(const AlarmAreas& areas, const IoState& state)
{
    // Built in a zeroed local and copied over in one assignment, so the shared list is never
    // emptied and refilled item by item.
    tag_IOStatus status{};
    int n = 0;
    // Numbers count from 1 while the arrays count from 0: digitalInput[1] being on becomes kind 4
    // with values 2 and 1. Six of the eight items are used, and a zero item must remain to end the
    // list.
    auto add = [&](uint8_t kind, int number, bool on) {
        status.items[n++] = {kind, {uint8_t(number), uint8_t(on ? 1 : 0)}};
    };
    for (int i = 0; i < 2; ++i)
        add(kDigitalInputItem, i + 1, state.digitalInput[i]);
    for (int i = 0; i < 2; ++i)
        add(kDigitalOutputItem, i + 1, state.digitalOutput[i]);
    for (int i = 0; i < 2; ++i)
        add(kPowerInputItem, i + 1, state.powerInput[i]);
    *areas.ioStatus = status; // the two remaining items stay kind 0: the end
}

} // namespace alarm_requests
