#pragma once
// The alarm snapshot collector: every millisecond it looks at the five alarm
// snapshot slots (segment 1241, semaphore j of set 1307 for slot j, taken
// without waiting), copies the wanted pre-alarm, trigger and after pictures
// out of the snapshot ring (1238, set 1306) into the slot and marks the part
// ready for snapsend. It also finishes the alarm video request (1242) once
// both of its parts are done, resetting the pre-alarm store's counts.

#include "alarm_records.h"
#include "media_records.h"
#include "prealarm_layout.h"
#include "thread.h"

class SendGroup : public Thread {
public:
    SendGroup() = default;
    ~SendGroup() override;

    // Attaches 1238, 1241, 1242 and 1234 and opens sets 1306 and 1307; 1, or -1
    // when one is missing.
    int initial();
    // One look at the video request and the five slots.
    void Pass();

protected:
    int Execute(void* arg) override;

private:
    void FinishVideoRequest();
    void ServeSlot(tag_Alarm_SnapShot_Buffer& slot);
    // Copies ring element k into image under its semaphore; false when the
    // semaphore could not be had.
    bool CopyElement(int k, tag_SnapShot_Element& image);
    // The pre-alarm picture for the wanted tick, searched from the element
    // before newest towards older ones; -1 when there is none.
    int SearchPreAlarm(int newest, unsigned wanted) const;

    tag_SnapShot_Ring* ring_ = nullptr;
    tag_Alarm_SnapShot_Buffer* slots_ = nullptr;
    tag_Alarm_Video_Buffer* video_ = nullptr;
    void* store_ = nullptr;
    int snapshotSemId_ = -1;
    int slotSemId_ = -1;
};
