#include "send_group.h"

#include "frame_ring.h"
#include "ipc_layout.h"
#include "sysv_ipc.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr useconds_t kPollUs = 1000;
constexpr int kPriority = -10;
// The capture thread holds only the element it writes, never the newest.
constexpr int kElementWaitMs = 1000;
constexpr int kRingSize = int(media::kSnapshotCount);

unsigned tickDistance(unsigned a, unsigned b)
{
    int32_t d = int32_t(a - b);
    return d < 0 ? unsigned(-int64_t(d)) : unsigned(d);
}

int older(int k) { return k == 0 ? kRingSize - 1 : k - 1; }

bool wantsPictures(const tag_Alarm_SnapShot_Buffer& slot)
{
    using namespace alarm_snapshot;
    return (slot.inUse[kTriggerPart] != 0 || slot.inUse[kAfterPart] != 0) && slot.toCollect != 0;
}

template <typename T>
bool attach(int key, int size, T** at)
{
    void* address = nullptr;
    if (attachSegment(key, size, &address) != 1)
        return false;
    *at = static_cast<T*>(address);
    return true;
}

} // namespace

SendGroup::~SendGroup()
{
    for (void* segment : {static_cast<void*>(ring_), static_cast<void*>(slots_), static_cast<void*>(video_), store_})
        if (segment != nullptr)
            RemoveShm(segment);
}

int SendGroup::initial()
{
    if (!attach(ipc::kSnapshotRingKey, ipc::kSnapshotRingSize, &ring_) ||
        !attach(ipc::kAlarmSnapshotKey, ipc::kAlarmSnapshotSize, &slots_) ||
        !attach(ipc::kAlarmVideoKey, ipc::kAlarmVideoSize, &video_))
        return -1;
    snapshotSemId_ = OpenSem(ipc::kSnapshotRingSemKey, kRingSize);
    if (snapshotSemId_ < 0) {
        std::printf("fSnapshotSemID Error!!\n");
        return -1;
    }
    slotSemId_ = OpenSem(ipc::kAlarmSnapshotSemKey, alarm_snapshot::kSlots);
    if (slotSemId_ < 0) {
        std::printf("fAlarmSnapshotSemID Error!!\n");
        return -1;
    }
    if (!attach(ipc::kPreAlarmStoreKey, ipc::kPreAlarmStoreSize, &store_))
        return -1;
    return 1;
}

int SendGroup::Execute(void*)
{
    std::printf("SendGroup::Execute----Pid =%d\n", int(getpid()));
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), kPriority); // refused without the right: runs at 0
    while (!StopRequested()) {
        Pass();
        usleep(kPollUs);
    }
    return 0;
}

void SendGroup::Pass()
{
    FinishVideoRequest();
    for (int j = 0; j < alarm_snapshot::kSlots; ++j) {
        // Looked at without the semaphore first: an idle slot costs no system
        // call, and a request posted meanwhile is seen at the next pass.
        if (!wantsPictures(slots_[j]) || P_Sem_nw(slotSemId_, j) != 1)
            continue;
        ServeSlot(slots_[j]);
        V_Sem(slotSemId_, j);
    }
}

void SendGroup::FinishVideoRequest()
{
    tag_Alarm_Video_Buffer& video = *video_;
    if (video.inUse != 1 || video.elements[0].state != 0 || video.elements[1].state != 0)
        return;
    video.active = 0;
    tag_AllocTable* entries = prealarm::allocTable(store_);
    for (int k = 0; k < prealarm::kBlockCount; ++k)
        entries[k].refCount = 0;
    video.inUse = 0;
}

bool SendGroup::CopyElement(int k, tag_SnapShot_Element& image)
{
    if (k < 0 || k >= kRingSize || takeSemaphore(snapshotSemId_, unsigned(k), kElementWaitMs) != 1)
        return false;
    std::memcpy(static_cast<void*>(&image), &ring_->elements[k], sizeof image);
    V_Sem(snapshotSemId_, k);
    return true;
}

int SendGroup::SearchPreAlarm(int newest, unsigned wanted) const
{
    // The element after the newest is the one the capture thread is writing:
    // the oldest picture is the one after that.
    const int writing = (newest + 1) % kRingSize;
    int k = older(newest);
    unsigned distance = tickDistance(ring_->elements[k].tick, wanted);
    for (int steps = 0; steps < kRingSize; ++steps) {
        if (k == writing)
            return -1;
        int candidate = older(k);
        const tag_SnapShot_Element& element = ring_->elements[candidate];
        if (element.valid != 1 || ring_->elements[k].valid != 1)
            return -1; // the ring has not been filled that far
        unsigned d = tickDistance(element.tick, wanted);
        // Pictures get older going back; one that is not has been written
        // since the newest index was read.
        bool agesBack = int32_t(uint32_t(ring_->elements[k].tick) - uint32_t(element.tick)) > 0;
        if (candidate == writing || !agesBack || d >= distance)
            return k;
        k = candidate;
        distance = d;
    }
    return k;
}

void SendGroup::ServeSlot(tag_Alarm_SnapShot_Buffer& slot)
{
    using namespace alarm_snapshot;
    if (!wantsPictures(slot))
        return;
    const int newest = ring_->newest;
    const bool haveSnapshot = newest >= 0 && newest < kRingSize;
    int16_t toCollect = slot.toCollect;

    if (toCollect & kTrigger) {
        if (!haveSnapshot) {
            // No snapshot exists yet: the alarm gets no picture.
            slot.images[kTriggerImage].valid = 0;
            slot.pictureFlags = int16_t(slot.pictureFlags & ~kPreAlarm);
        } else {
            if (!CopyElement(newest, slot.images[kTriggerImage]))
                return; // tried again at the next pass
            if (toCollect & kPreAlarm) {
                int k = SearchPreAlarm(newest, slot.images[kPreAlarmImage].tick);
                const unsigned triggerTick = slot.images[kTriggerImage].tick;
                if (k < 0 || !CopyElement(k, slot.images[kPreAlarmImage]) ||
                    int32_t(triggerTick - uint32_t(slot.images[kPreAlarmImage].tick)) <= 0)
                    slot.pictureFlags = int16_t(slot.pictureFlags & ~kPreAlarm); // none older than the trigger
            }
        }
        slot.progress[kTriggerPart] = 1;
        toCollect = int16_t(toCollect & ~(kTrigger | kPreAlarm));
        slot.toCollect = toCollect;
    }

    if ((toCollect & kAfter) && haveSnapshot) {
        unsigned d = tickDistance(slot.images[kAfterImage].tick, ring_->elements[newest].tick);
        if (d <= unsigned(slot.afterBestDistance)) {
            slot.afterBestIndex = newest;
            slot.afterBestDistance = d;
        } else {
            int best = slot.afterBestIndex;
            if (best < 0 || best >= kRingSize)
                best = newest; // a corrupt index: the newest picture stands in
            if (!CopyElement(best, slot.images[kAfterImage]))
                return;
            slot.progress[kAfterPart] = 1;
            slot.toCollect = int16_t(toCollect & ~kAfter);
        }
    }
}
