#pragma once
// Alarm requests posted by the event engine: the five alarm snapshot slots of
// segment 1241 (slot k guarded by semaphore k of set 1307) and the alarm video
// request of segment 1242 (guarded by its phase protocol). ctlhub writes the
// slot numbers and initialises every lock when it creates the segments.

#include "byte_order.h"
#include "ipc_layout.h"
#include "media_records.h"
#include "shared_lock.h"

#include <cstddef>
#include <cstdint>

namespace alarm_snapshot {

constexpr int kSlots = 5;

// Pictures to collect (toCollect) and picture flags.
constexpr int16_t kPreAlarm = 0x1;
constexpr int16_t kTrigger = 0x2;
constexpr int16_t kAfter = 0x4;

// Destinations.
constexpr uint32_t kByMail = 0x1;
constexpr uint32_t kByFtp = 0x2;

// Parts: 0 the trigger and pre-alarm pictures, 1 the after picture.
constexpr int kTriggerPart = 0;
constexpr int kAfterPart = 1;

// Images.
constexpr int kPreAlarmImage = 0;
constexpr int kTriggerImage = 1;
constexpr int kAfterImage = 2;

} // namespace alarm_snapshot

struct tag_Alarm_SnapShot_Buffer {
    struct PartPending {
        be_i16 ftp;  // set by the engine, cleared by the FTP sender when its job ends
        be_i16 mail; // the same for the mail sender
    };

    be_i16 slotNumber;  // 0 to 4, written by ctlhub
    be_i16 cancel;      // 1: the engine cancels the request
    be_i16 inUse[2];    // per part: 1 while posted; snapsend frees it
    be_i16 progress[2]; // per part: 0 waiting, 1 pictures ready, 2 sent
    PartPending pending[2];
    be_i16 pictureFlags; // bit 0: a pre-alarm picture is present
    be_i16 toCollect;    // alarm_snapshot::kPreAlarm | kTrigger | kAfter
    be32 destinations;   // alarm_snapshot::kByMail | kByFtp
    char subject[100];
    char text[1028];
    be_i32 afterBestIndex; // collector's after search
    uint8_t unused[4];
    be32 afterBestDistance; // 0xFFFFFFFF for a new request
    char eventName[32];
    SharedLock lock;
    // The pre-alarm and after images hold the wanted moment in their tick field
    // until the picture is copied in.
    tag_SnapShot_Element images[3];
};

static_assert(offsetof(tag_Alarm_SnapShot_Buffer, cancel) == 2);
static_assert(offsetof(tag_Alarm_SnapShot_Buffer, inUse) == 4);
static_assert(offsetof(tag_Alarm_SnapShot_Buffer, progress) == 8);
static_assert(offsetof(tag_Alarm_SnapShot_Buffer, pending) == 12);
static_assert(offsetof(tag_Alarm_SnapShot_Buffer, pictureFlags) == 20);
static_assert(offsetof(tag_Alarm_SnapShot_Buffer, toCollect) == 22);
static_assert(offsetof(tag_Alarm_SnapShot_Buffer, destinations) == 24);
static_assert(offsetof(tag_Alarm_SnapShot_Buffer, subject) == 28);
static_assert(offsetof(tag_Alarm_SnapShot_Buffer, text) == 128);
static_assert(offsetof(tag_Alarm_SnapShot_Buffer, afterBestIndex) == 1156);
static_assert(offsetof(tag_Alarm_SnapShot_Buffer, afterBestDistance) == 1164);
static_assert(offsetof(tag_Alarm_SnapShot_Buffer, eventName) == 1168);
static_assert(offsetof(tag_Alarm_SnapShot_Buffer, lock) == 1200);
static_assert(offsetof(tag_Alarm_SnapShot_Buffer, images) == 1224);
static_assert(offsetof(tag_Alarm_SnapShot_Buffer, images) + 2 * sizeof(tag_SnapShot_Element) == 161304);
static_assert(sizeof(tag_Alarm_SnapShot_Buffer) == 241344);
static_assert(sizeof(tag_Alarm_SnapShot_Buffer) * alarm_snapshot::kSlots == size_t(ipc::kAlarmSnapshotSize));

// One part of the alarm video request: element 0 the pre-alarm part, element 1
// the after part.
struct tag_Alarm_Video_Buffer_Element {
    be_i32 state;       // 1 wanted; 0 finished or nothing to send
    be_i32 ready;       // 0 being marked, 1 marked, 2 taken by clipsend
    be_i32 sendByFtp;   // 1: clipsend sends it by FTP; cleared when that job ends
    be_i32 sendByMail;  // 1: by mail
    be_i16 engineValue; // passed on unchanged
    uint8_t unused[2];
    be_i32 byteBudget; // the part is complete once this many bytes are marked
    be_i32 bytesMarked;
    be_i32 firstBlock;
    be_i32 lastBlock;
    be32 firstGop; // meaningful inside mediasrv only
    be32 lastGop;
    be_i32 blocksMarked;
    be32 startSeconds;
    be32 startMicroseconds;
    be32 endSeconds;
    be32 endMicroseconds;
    be32 startTick;
    be32 endTick;       // element 0: the alarm moment
    be_i32 afterWanted; // element 0 only: 1 = an after part is wanted
    SharedLock lock;
};

static_assert(offsetof(tag_Alarm_Video_Buffer_Element, engineValue) == 16);
static_assert(offsetof(tag_Alarm_Video_Buffer_Element, byteBudget) == 20);
static_assert(offsetof(tag_Alarm_Video_Buffer_Element, firstBlock) == 28);
static_assert(offsetof(tag_Alarm_Video_Buffer_Element, blocksMarked) == 44);
static_assert(offsetof(tag_Alarm_Video_Buffer_Element, startSeconds) == 48);
static_assert(offsetof(tag_Alarm_Video_Buffer_Element, startTick) == 64);
static_assert(offsetof(tag_Alarm_Video_Buffer_Element, endTick) == 68);
static_assert(offsetof(tag_Alarm_Video_Buffer_Element, afterWanted) == 72);
static_assert(offsetof(tag_Alarm_Video_Buffer_Element, lock) == 76);
static_assert(sizeof(tag_Alarm_Video_Buffer_Element) == 100);

namespace alarm_video {
// Phases of the request.
constexpr int16_t kMarkPreAlarm = 0;
constexpr int16_t kMarkAfter = 1;
constexpr int16_t kMarkingDone = 2;
constexpr int kPreAlarmPart = 0;
constexpr int kAfterPart = 1;
} // namespace alarm_video

struct tag_Alarm_Video_Buffer {
    be_i32 active;       // 1 while a request is posted
    be_i32 inUse;        // 1 while a request is posted; cleared when it is finished
    be_i32 destinations; // bits 0 and 1: one block reference per bit set
    be_i16 phase;        // alarm_video::kMarkPreAlarm ...
    char subject[100];
    char text[1026];
    tag_Alarm_Video_Buffer_Element elements[2];
};

static_assert(offsetof(tag_Alarm_Video_Buffer, destinations) == 8);
static_assert(offsetof(tag_Alarm_Video_Buffer, phase) == 12);
static_assert(offsetof(tag_Alarm_Video_Buffer, subject) == 14);
static_assert(offsetof(tag_Alarm_Video_Buffer, text) == 114);
static_assert(offsetof(tag_Alarm_Video_Buffer, elements) == 1140);
static_assert(sizeof(tag_Alarm_Video_Buffer) == size_t(ipc::kAlarmVideoSize));
