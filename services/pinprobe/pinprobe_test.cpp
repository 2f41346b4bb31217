// The event engine stand-in: one-shot posts land in their slots with the right
// fields (the program from the build tree), and the engine's poll turns raised
// flags into requests by the alarm settings and the schedule map (in process).
#include "alarm_areas.h"
#include "child_process.h"
#include "event_engine.h"
#include "request_posting.h"

#include "ipc_layout.h"
#include "sysv_ipc.h"
#include "temp_device_root.h"
#include "tick_clock.h"
#include "trap_kinds.h"

#include "board_requests.h"
#include "board_sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

using namespace pinprobe;
using namespace alarm_requests;

struct Segment {
    int key, size;
};
// SetUp creates these segments and removeAreas deletes them, so a new area belongs in this one
// table to be both made and cleaned up.
constexpr Segment kSegments[] = {
    {ipc::kAlarmSnapshotKey, ipc::kAlarmSnapshotSize}, {ipc::kAlarmVideoKey, ipc::kAlarmVideoSize},
    {ipc::kEventServerKey, ipc::kEventServerSize},     {ipc::kTrapKey, ipc::kTrapSize},
    {ipc::kIOStatusKey, ipc::kIOStatusSize},           {ipc::kScheduleMapKey, ipc::kScheduleMapSize},
};
struct SemSet {
    int key, count;
};
// The count is the number of semaphores in the set; SetUp puts each of them at 1, which means
// free.
constexpr SemSet kSemSets[] = {{ipc::kAlarmSnapshotSemKey, 5}, {ipc::kTrapSemKey, 5}, {ipc::kEventServerSemKey, 10}};

// Size or count 0 with no flags only looks up an existing object and never creates one. Absent
// keys are skipped, so the function can run before the first creation and again after a removal.
void removeAreas()
{
    for (const Segment& s : kSegments) {
        int id = shmget(s.key, 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
    for (const SemSet& s : kSemSets) {
        int id = semget(s.key, 0, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
    }
}

// Runs pinprobe from the build tree with the arguments; its exit status.
int pinprobe(std::vector<std::string> args)
{
    // The program path goes in front because the child expects it as its argument 0; the tests
    // then list only what a user would type.
    args.insert(args.begin(), buildDir() + "/services/pinprobe/pinprobe");
    return testsupport::runChild(args, std::chrono::seconds(10)).status;
}

// The areas as ctlhub creates them: zero-filled, every semaphore 1, locks initialised.
class Areas : public ::testing::Test {
protected:
    // Old segments go first, since a leftover one would bring its previous contents and the tests
    // count on zero-filled slots. Attaching has to wait until the segments and semaphore sets
    // exist, and the element locks can be initialised only through the attached memory.
    void SetUp() override
    {
        removeAreas();
        for (const Segment& s : kSegments)
            ASSERT_GE(CreateShm(s.key, s.size), 0);
        for (const SemSet& s : kSemSets) {
            int id = CreateSem(s.key, s.count);
            ASSERT_GE(id, 0);
            for (int n = 0; n < s.count; ++n)
                SetSemVal(id, n, 1);
        }
        ASSERT_TRUE(attachAlarmAreas(areas_));
        for (tag_Alarm_Video_Buffer_Element& element : areas_.video->elements)
            element.lock.init();
    }
    void TearDown() override { removeAreas(); }

    TempDeviceRoot root_;
    AlarmAreas areas_;
};

// Uses no fixture, because the first check needs the areas to be absent.
TEST(PinprobePost, MalformedOrWithoutAreas)
{
    removeAreas();
    // The command itself is well formed, so status 1 here is about the missing areas; the
    // malformed ones below must give 2 before any area matters.
    EXPECT_EQ(pinprobe({"post", "trap", "4", "int", "1"}), 1) << "no areas";
    // Each entry breaks one rule: no kind, an unknown kind, a kind number that does not parse, an
    // unknown value type, a missing query, a missing text, and a first word other than "post".
    for (auto args : std::vector<std::vector<std::string>>{{"post"},
                                                           {"post", "nonsense"},
                                                           {"post", "trap", "x", "int", "1"},
                                                           {"post", "trap", "4", "float", "1"},
                                                           {"post", "http", "1"},
                                                           {"post", "snapshot", "1", "0", "0", "E", "S"},
                                                           {"bogus"}})
        EXPECT_EQ(pinprobe(args), 2) << args.back();
}

TEST_F(Areas, PostedTrapsAndHttpEventsLandInFreeSlots)
{
    ASSERT_EQ(pinprobe({"post", "trap", "7", "text", "Motion1"}), 0);
    // A negative value must survive the trip from the command line into the slot.
    ASSERT_EQ(pinprobe({"post", "trap", "4", "int", "-3"}), 0);
    EXPECT_EQ(areas_.traps[0].state, kTrapSlotQueued);
    EXPECT_EQ(areas_.traps[0].trapKind, 7);
    EXPECT_EQ(areas_.traps[0].valueType, kTrapValueText);
    EXPECT_STREQ(areas_.traps[0].text, "Motion1");
    EXPECT_EQ(areas_.traps[1].trapKind, 4);
    EXPECT_EQ(areas_.traps[1].valueType, kTrapValueInteger);
    EXPECT_EQ(areas_.traps[1].intValue, -3);

    // Holding semaphore 0 makes the first slot unavailable although its state is free, so the
    // event has to land in slot 1.
    ASSERT_EQ(P_Sem_nw(areas_.httpEventSemId, 0), 1); // a consumer is looking at slot 0
    ASSERT_EQ(pinprobe({"post", "http", "5", "event=DI1", "&cam=1"}), 0);
    V_Sem(areas_.httpEventSemId, 0);
    EXPECT_EQ(areas_.httpEvents[0].state, 0);
    const tag_EventServer_Buffer& event = areas_.httpEvents[1];
    EXPECT_EQ(event.state, 1);
    EXPECT_STREQ(event.firstQuery, "event=DI1");
    EXPECT_STREQ(event.secondQuery, "&cam=1");
    EXPECT_EQ(event.serverMask, 5);

    // The two posts above occupy slots 0 and 1; marking the rest as queued leaves none free for
    // the last trap.
    for (int k = 2; k < kTrapSlots; ++k)
        areas_.traps[k].state = kTrapSlotQueued;
    EXPECT_EQ(pinprobe({"post", "trap", "12", "int", "1"}), 1) << "no free slot";
}

TEST_F(Areas, PostedSnapshotRequestCarriesItsMomentsAndDestinations)
{
    // One busy part is enough to keep the whole slot from being reused, so the request is expected
    // in slot 1.
    areas_.snapshots[0].inUse[alarm_snapshot::kAfterPart] = 1; // still being sent
    // The child reads the tick itself, somewhere between these two readings, so its moments can be
    // checked only as a range.
    unsigned before = GetTicksSinceBoot(), hz = GetTicksPerSec();
    ASSERT_EQ(pinprobe({"post", "snapshot", "3", "5", "2", "DI1", "Alarm on DI1", "Input 1 closed"}), 0);
    unsigned after = GetTicksSinceBoot();
    const tag_Alarm_SnapShot_Buffer& slot = areas_.snapshots[1];
    EXPECT_EQ(slot.inUse[0], 1);
    EXPECT_EQ(slot.inUse[1], 1);
    EXPECT_EQ(slot.progress[0], 0);
    // Both times are above zero, so a picture before and one after the alarm are wanted besides
    // the one at the alarm.
    EXPECT_EQ(slot.toCollect, alarm_snapshot::kPreAlarm | alarm_snapshot::kTrigger | alarm_snapshot::kAfter);
    EXPECT_EQ(slot.pictureFlags, alarm_snapshot::kPreAlarm);
    EXPECT_EQ(slot.destinations, 3u);
    // Destinations 3 has the mail bit and the FTP bit set, so each part waits for both ways of
    // sending.
    for (int part = 0; part < 2; ++part) {
        EXPECT_EQ(slot.pending[part].ftp, 1);
        EXPECT_EQ(slot.pending[part].mail, 1);
    }
    EXPECT_STREQ(slot.subject, "Alarm on DI1");
    EXPECT_STREQ(slot.text, "Input 1 closed");
    EXPECT_STREQ(slot.eventName, "DI1");
    EXPECT_EQ(slot.afterBestDistance, 0xFFFFFFFFu);
    unsigned pre = slot.images[alarm_snapshot::kPreAlarmImage].tick;
    unsigned post = slot.images[alarm_snapshot::kAfterImage].tick;
    // With 100 ticks per second and readings of 10000 and 10003, the picture 5 seconds before must
    // lie between 9500 and 9503.
    EXPECT_TRUE(pre >= before - 5 * hz && pre <= after - 5 * hz) << pre;
    // For the same readings, the picture 2 seconds after must lie between 10200 and 10203.
    EXPECT_TRUE(post >= before + 2 * hz && post <= after + 2 * hz) << post;

    // Zero seconds on both sides ask for the trigger picture alone, and destination 2 is FTP
    // alone. Slots 0 and 1 are still taken, so this request goes to slot 2.
    ASSERT_EQ(pinprobe({"post", "snapshot", "2", "0", "0", "VideoLoss", "s", "t"}), 0);
    const tag_Alarm_SnapShot_Buffer& triggerOnly = areas_.snapshots[2];
    EXPECT_EQ(triggerOnly.toCollect, alarm_snapshot::kTrigger);
    // Without an after picture the second part stays unused and has nothing pending.
    EXPECT_EQ(triggerOnly.inUse[1], 0);
    EXPECT_EQ(triggerOnly.pending[0].ftp, 1);
    EXPECT_EQ(triggerOnly.pending[0].mail, 0);
    EXPECT_EQ(triggerOnly.pending[1].ftp, 0);
}

TEST_F(Areas, PostedVideoRequestWhileNoneIsActive)
{
    ASSERT_EQ(pinprobe({"post", "video", "1", "4096", "8192", "Clip", "Alarm clip"}), 0);
    const tag_Alarm_Video_Buffer& video = *areas_.video;
    EXPECT_EQ(video.active, 1);
    EXPECT_EQ(video.inUse, 1);
    EXPECT_EQ(video.destinations, 1);
    EXPECT_EQ(video.phase, alarm_video::kMarkPreAlarm);
    EXPECT_STREQ(video.subject, "Clip");
    EXPECT_STREQ(video.text, "Alarm clip");
    const auto& pre = video.elements[alarm_video::kPreAlarmPart];
    const auto& after = video.elements[alarm_video::kAfterPart];
    EXPECT_EQ(pre.state, 1);
    EXPECT_EQ(pre.sendByMail, 1);
    // Destination 1 sets only the mail bit.
    EXPECT_EQ(pre.sendByFtp, 0);
    EXPECT_EQ(pre.byteBudget, 4096);
    EXPECT_EQ(pre.afterWanted, 1);
    // The post stamps the alarm with the current tick, which the test cannot know exactly, so it
    // checks only that one was written.
    EXPECT_NE(pre.endTick, 0u);
    EXPECT_EQ(after.state, 1);
    EXPECT_EQ(after.byteBudget, 8192);
    EXPECT_TRUE(areas_.video->elements[0].lock.tryLock()) << "the lock is left as initialised";
    areas_.video->elements[0].lock.unlock();

    // The video area holds a single request, and the first is still active because nothing here
    // serves it. A well-formed second post therefore ends with status 1.
    EXPECT_EQ(pinprobe({"post", "video", "2", "1", "1", "s", "t"}), 1) << "one request at a time";
}

// A store of live values for the engine, by "section/key".
std::map<std::string, std::array<char, 101>>& fakeStore()
{
    // One map serves the whole test process, so a test that builds an engine clears it first to
    // avoid settings left by another.
    static std::map<std::string, std::array<char, 101>> values;
    return values;
}
// A plain function, because StoreLookup is a function pointer and cannot carry captured state. It
// returns the stored array itself, so the engine's '0' is written into the map and the test can
// read it back.
char* fakeLookup(const char* section, const char* key)
{
    auto found = fakeStore().find(std::string(section) + "/" + key);
    return found == fakeStore().end() ? nullptr : found->second.data();
}
void setValue(const std::string& name, const char* value)
{
    std::array<char, 101> text{};
    // The array starts zeroed and at most 100 characters are copied, so the last byte always ends
    // the string.
    std::strncpy(text.data(), value, text.size() - 1);
    fakeStore()[name] = text;
}

// Walks one input through five situations: outside the schedule, accepted, within the hold-off,
// switched off, and finally the published I/O list.
TEST_F(Areas, EngineTurnsRaisedFlagsIntoRequestsBySettingsAndSchedule)
{
    fakeStore().clear();
    for (auto [name, value] :
         std::initializer_list<std::pair<const char*, const char*>>{{"event/di01", "0"},
                                                                    {"event/di01status", "1"},
                                                                    {"event/do02status", "1"},
                                                                    {"dialarm/enable", "1"},
                                                                    {"dialarm/sendviaemail01", "1"},
                                                                    {"dialarm/sendhttpevent01", "1"},
                                                                    {"dialarm/eventserver01", "3"},
                                                                    {"dialarm/customcgicmd01", "&cam=1"},
                                                                    {"alarmbasic/delaysec", "10"},
                                                                    {"alarmbasic/sendvideo", "1"},
                                                                    {"alarmbasic/maxrecordsize", "2"},
                                                                    {"alarmbasic/prerecordsize", "25"},
                                                                    {"system/hostname", "Gate"}})
        setValue(name, value);
    std::tm monday{};
    monday.tm_wday = 1;
    monday.tm_hour = 8;
    // The engine sees the schedule as read-only; the test has to write it and casts that away.
    auto& map = *const_cast<tag_ScheduleMap*>(areas_.schedule);
    // The rest of the map is zero, so Monday 08:00 is the one minute in which a digital input may
    // alarm.
    map.minutes[1 * schedule::kMinutesPerDay + 8 * 60] = schedule::kDigitalInputMask;
    EventEngine engine(areas_, fakeLookup);
    const unsigned hz = 100;

    // Same time of day but day 0, so only the weekday can make the schedule refuse.
    std::tm sunday = monday;
    sunday.tm_wday = 0;
    setValue("event/di01", "1");
    engine.poll(1000, hz, sunday);
    EXPECT_EQ(fakeLookup("event", "di01")[0], '0') << "consumed outside the schedule too";
    EXPECT_EQ(areas_.traps[0].state, 0);

    // The pass before has consumed the flag, so it must be raised again.
    setValue("event/di01", "1");
    engine.poll(2000, hz, monday);
    EXPECT_EQ(areas_.traps[0].state, kTrapSlotQueued);
    EXPECT_EQ(areas_.traps[0].trapKind, trap_kind::kDigitalInput1);
    EXPECT_EQ(areas_.httpEvents[0].state, 1);
    EXPECT_STREQ(areas_.httpEvents[0].firstQuery, "event=DI1");
    EXPECT_STREQ(areas_.httpEvents[0].secondQuery, "&cam=1");
    EXPECT_EQ(areas_.httpEvents[0].serverMask, 3);
    const tag_Alarm_SnapShot_Buffer& pictures = areas_.snapshots[0];
    EXPECT_EQ(pictures.inUse[0], 1);
    // sendviaftp01 is not in the store and reads as off, which leaves mail as the only
    // destination.
    EXPECT_EQ(pictures.destinations, alarm_snapshot::kByMail);
    // enablebefore and enableafter are missing too, so only the trigger picture is asked for.
    EXPECT_EQ(pictures.toCollect, alarm_snapshot::kTrigger);
    EXPECT_STREQ(pictures.subject, "Gate Alarm: DI1");
    EXPECT_STREQ(pictures.eventName, "DI1");
    const tag_Alarm_Video_Buffer& clip = *areas_.video;
    EXPECT_EQ(clip.active, 1);
    // maxrecordsize 2 gives 2 * 102400 = 204800 bytes; 204800 / 100 * 25 = 51200 go before the
    // alarm.
    EXPECT_EQ(clip.elements[0].byteBudget, 51200);
    // The remaining 204800 - 51200 = 153600 bytes follow the alarm.
    EXPECT_EQ(clip.elements[1].byteBudget, 153600);
    EXPECT_EQ(clip.elements[0].endTick, 2000u);

    setValue("event/di01", "1");
    // Tick 2900 is 900 after the last alarm, and delaysec 10 at 100 ticks per second asks for
    // 1000.
    engine.poll(2000 + 9 * hz, hz, monday);
    EXPECT_EQ(areas_.traps[1].state, 0) << "within delaysec of the last alarm";
    setValue("event/di01", "1");
    setValue("dialarm/enable", "0");
    // Tick 4000 is 2000 after the last alarm, so the hold-off is over and only the switch can be
    // what refuses.
    engine.poll(2000 + 20 * hz, hz, monday);
    EXPECT_EQ(areas_.traps[1].state, 0) << "alarm input disabled";

    const tag_IOStatus& io = *areas_.ioStatus;
    // Items come in pairs for inputs, outputs and power. In each, the first value is the number
    // within its pair, counted from 1, and the second is its state.
    EXPECT_EQ(io.items[0].kind, 4);
    EXPECT_EQ(io.items[0].value[0], 1);
    EXPECT_EQ(io.items[0].value[1], 1);
    // The fourth item is output 2, which is on because event/do02status was set to "1".
    EXPECT_EQ(io.items[3].kind, 6);
    EXPECT_EQ(io.items[3].value[0], 2);
    EXPECT_EQ(io.items[3].value[1], 1);
    EXPECT_EQ(io.items[4].kind, 2);
    EXPECT_EQ(io.items[6].kind, 0) << "end of the list";
}

// The decoder of the board images reports whether the camera's signal is in
// sync; without a readable decoder the flag stays as it was.
TEST_F(Areas, VideoStatusFollowsTheDecodersSync)
{
    fakeStore().clear();
    // The engine writes only '0' or '1' here, so an "x" that is still there proves the flag was
    // not touched.
    setValue("event/video01status", "x");
    EventEngine engine(areas_, fakeLookup);
    std::tm now{};
    engine.poll(100, 100, now);
    EXPECT_STREQ(fakeLookup("event", "video01status"), "x") << "no decoder";

    // From here on the decoder can be read: the node exists under the temporary root and
    // storeDecoder supplies the registers.
    root_.writeFile(board::kI2cMuxNode, "");
    boardsim::DecoderState decoder{};
    // Bit 0 of the status carries the sync. 0x09 has a second bit set as well and must still give
    // "1", so the other bits do not count.
    for (uint8_t status : {0x01, 0x00, 0x09}) {
        decoder.bank[0][board::kDecoderStatus] = status;
        ASSERT_TRUE(boardsim::storeDecoder(decoder));
        // The tick stays at 200 in each round, since the signal is published on every pass
        // whatever the time.
        engine.poll(200, 100, now);
        EXPECT_STREQ(fakeLookup("event", "video01status"), status & 1 ? "1" : "0") << int(status);
    }
}

} // namespace
