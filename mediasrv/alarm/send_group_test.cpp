// The alarm snapshot collector on the device's own segments and semaphore
// sets (in the test's IPC namespace): requests posted by the event engine's
// posting code, a snapshot ring filled the way the capture thread fills it,
// one collector pass at a time.
#include "send_group.h"

#include "ipc_layout.h"
#include "request_posting.h"
#include "sysv_ipc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/shm.h>

namespace {

constexpr int kRing = int(media::kSnapshotCount);
constexpr unsigned kSpacing = 33; // ticks between pictures: three a second
constexpr unsigned kFirstTick = 100000;

struct Segment {
    int key, size;
};
// initial() returns -1 when one of these is missing, so every test creates all four, though only
// the last one looks into the video and store segments.
constexpr Segment kSegments[] = {{ipc::kSnapshotRingKey, ipc::kSnapshotRingSize},
                                 {ipc::kAlarmSnapshotKey, ipc::kAlarmSnapshotSize},
                                 {ipc::kAlarmVideoKey, ipc::kAlarmVideoSize},
                                 {ipc::kPreAlarmStoreKey, ipc::kPreAlarmStoreSize}};

void* attach(int key)
{
    for (const Segment& s : kSegments)
        if (s.key == key)
            return GetShmBuffer(OpenShm(key, s.size));
    return nullptr;
}

class Collector : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const Segment& s : kSegments)
            ASSERT_GE(CreateShm(s.key, s.size), 0);
        ringSem = CreateSem(ipc::kSnapshotRingSemKey, kRing);
        slotSem = CreateSem(ipc::kAlarmSnapshotSemKey, alarm_snapshot::kSlots);
        ASSERT_GE(ringSem, 0);
        ASSERT_GE(slotSem, 0);
        // A new System V semaphore starts at zero on Linux, which reads as held, so each one is
        // raised to one before a pass tries to take it.
        for (int k = 0; k < kRing; ++k)
            SetSemVal(ringSem, k, 1);
        for (int k = 0; k < alarm_snapshot::kSlots; ++k)
            SetSemVal(slotSem, k, 1);
        ring = static_cast<tag_SnapShot_Ring*>(attach(ipc::kSnapshotRingKey));
        ring->newest = -1; // as ctlhub creates it
        areas.snapshots = static_cast<tag_Alarm_SnapShot_Buffer*>(attach(ipc::kAlarmSnapshotKey));
        areas.snapshotSemId = slotSem;
        ASSERT_EQ(collector.initial(), 1);
    }
    void TearDown() override
    {
        // IPC_RMID gives up the key at once while the memory lives on until its last detach, so
        // pointers still attached stay mapped and the next SetUp gets a new, zeroed segment.
        for (const Segment& s : kSegments)
            shmctl(OpenShm(s.key, s.size), IPC_RMID, nullptr);
        RemoveSem(ringSem);
        RemoveSem(slotSem);
    }

    // The capture thread stores picture number `count` (from 0) in the next element.
    void capture(int pictures)
    {
        for (int i = 0; i < pictures; ++i) {
            // From the initial newest of -1 this gives element 0, and after element kRing - 1 it
            // wraps to 0. newest moves only after the fields are filled, so it names a complete
            // picture.
            int k = (ring->newest + 1) % kRing;
            tag_SnapShot_Element& e = ring->elements[k];
            e.tick = kFirstTick + stored * kSpacing;
            e.seconds = 1700000000u + stored;
            e.valid = 1;
            e.picture[0] = uint8_t(stored);
            ++stored;
            ring->newest = int16_t(k);
        }
    }
    unsigned newestTick() const { return ring->elements[ring->newest].tick; }

    void post(bool pre, unsigned preTick, bool after, unsigned afterTick)
    {
        alarm_requests::SnapshotRequest request;
        request.destinations = alarm_snapshot::kByMail;
        request.preAlarm = pre;
        request.preAlarmTick = preTick;
        request.after = after;
        request.afterTick = afterTick;
        request.eventName = "DI1";
        // A failed ASSERT here leaves only this helper; the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE(alarm_requests::postSnapshot(areas, request));
    }
    // A test posts at most one snapshot request, and with every slot free it lands in the first.
    tag_Alarm_SnapShot_Buffer& slot() { return areas.snapshots[0]; }

    SendGroup collector;
    alarm_requests::AlarmAreas areas;
    tag_SnapShot_Ring* ring = nullptr;
    int ringSem = -1, slotSem = -1;
    unsigned stored = 0;
};

// The pictures taken for a trigger request with a pre-alarm moment.
struct TriggerCase {
    const char* name;
    int captured;     // pictures in the ring before the request (0: none yet)
    int preTicksBack; // the pre-alarm moment before the newest picture; -1: none wanted
    bool expectPre;
    int expectPreBack; // pictures back from the newest
};

class CollectorTrigger : public Collector, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(CollectorTrigger, TakesTheNewestAndTheNearestOlderPicture)
{
    const TriggerCase& c = GetParam();
    capture(c.captured);
    // With nothing captured newest is -1 and newestTick() would index before the array, so the
    // first tick stands in.
    const unsigned newest = c.captured > 0 ? newestTick() : kFirstTick;
    const bool pre = c.preTicksBack >= 0;
    post(pre, newest - unsigned(pre ? c.preTicksBack : 0), false, 0);
    collector.Pass();

    const tag_Alarm_SnapShot_Buffer& s = slot();
    EXPECT_EQ(s.progress[alarm_snapshot::kTriggerPart], 1);
    EXPECT_EQ(s.toCollect, 0);
    EXPECT_EQ((s.pictureFlags & alarm_snapshot::kPreAlarm) != 0, c.expectPre);
    // The trigger part still counts as done when there was no picture to copy; the image's valid
    // field stays 0.
    if (c.captured == 0) {
        EXPECT_EQ(s.images[alarm_snapshot::kTriggerImage].valid, 0u) << "no picture before the first snapshot";
        return;
    }
    EXPECT_EQ(s.images[alarm_snapshot::kTriggerImage].tick, newest);
    EXPECT_EQ(s.images[alarm_snapshot::kTriggerImage].valid, 1u);
    if (c.expectPre) {
        EXPECT_EQ(s.images[alarm_snapshot::kPreAlarmImage].tick, newest - unsigned(c.expectPreBack) * kSpacing);
        // The signed difference orders the ticks correctly even across a wrap of the unsigned
        // counter.
        EXPECT_LT(int32_t(s.images[alarm_snapshot::kPreAlarmImage].tick - newest), 0) << "older than the trigger";
    }
}

// With 10 pictures the newest tick is 100297. In nearest_before the wanted tick is 175 back,
// 100122: picture 4 at 100132 is 10 away and picture 3 at 100099 is 23 away, so five back. In
// nearest_after_wrap the newest is 102277 and the wanted tick 101891, 10 from picture 57 and 23
// from picture 58, so twelve back. In a full ring the oldest picture, kRing - 1 back, sits in the
// element written next, which leaves kRing - 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectorTrigger,
    ::testing::Values(TriggerCase{"trigger_only", 10, -1, false, 0},
                      TriggerCase{"nearest_before", 10, 5 * int(kSpacing) + 10, true, 5},
                      TriggerCase{"nearest_after_wrap", 70, 12 * int(kSpacing) - 10, true, 12},
                      TriggerCase{"older_than_every_picture", 10, 50 * int(kSpacing), false, 0},
                      // The ring is full: the oldest picture there is, never the element being written.
                      TriggerCase{"older_than_a_full_ring", 70, 50 * int(kSpacing), true, kRing - 2},
                      TriggerCase{"before_the_first_snapshot", 0, 3 * int(kSpacing), false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Collector, AfterPictureIsTheNearestOnceThePicturesMoveAway)
{
    capture(5);
    // The newest tick is 100132, so 100203 is wanted. The passes in the loop see distances of 71,
    // 38 and 5 ticks, each nearer than the last; the fourth pass sees 100231, 28 away, and only
    // then is 100198 known to be the nearest.
    const unsigned wanted = newestTick() + 2 * kSpacing + 5; // nearest: two pictures on
    post(false, 0, true, wanted);
    for (int i = 0; i < 3; ++i) {
        collector.Pass();
        EXPECT_EQ(slot().progress[alarm_snapshot::kAfterPart], 0) << "still coming nearer, pass " << i;
        capture(1);
    }
    collector.Pass();
    EXPECT_EQ(slot().progress[alarm_snapshot::kAfterPart], 1);
    EXPECT_EQ(slot().images[alarm_snapshot::kAfterImage].tick, wanted - 5);
    EXPECT_EQ(slot().toCollect, 0);
}

TEST_F(Collector, ASlotHeldByItsSenderIsServedAtALaterPass)
{
    capture(3);
    post(false, 0, false, 0);
    // The test plays the sender by taking the slot's semaphore. Pass must return without waiting,
    // since this same thread gives the semaphore back below.
    ASSERT_EQ(P_Sem_nw(slotSem, 0), 1);
    collector.Pass();
    EXPECT_EQ(slot().progress[alarm_snapshot::kTriggerPart], 0);
    V_Sem(slotSem, 0);
    collector.Pass();
    EXPECT_EQ(slot().progress[alarm_snapshot::kTriggerPart], 1);
}

TEST_F(Collector, FinishedVideoRequestReleasesEveryBlock)
{
    auto* video = static_cast<tag_Alarm_Video_Buffer*>(attach(ipc::kAlarmVideoKey));
    auto* entries = prealarm::allocTable(attach(ipc::kPreAlarmStoreKey));
    alarm_requests::AlarmAreas videoAreas;
    videoAreas.video = video;
    alarm_requests::VideoRequest request;
    request.destinations = 3;
    request.preAlarmBytes = 1000;
    ASSERT_TRUE(alarm_requests::postVideoRequest(videoAreas, request));
    // Two references on one block show that finishing the request sets the count to zero and does
    // not just take one off.
    entries[17].refCount = 2;
    collector.Pass();
    EXPECT_EQ(video->inUse, 1) << "parts still wanted";
    EXPECT_EQ(entries[17].refCount, 2);
    video->elements[0].state = 0; // clipsend freed the part
    collector.Pass();
    EXPECT_EQ(video->active, 0);
    EXPECT_EQ(video->inUse, 0);
    EXPECT_EQ(entries[17].refCount, 0);
}

} // namespace
