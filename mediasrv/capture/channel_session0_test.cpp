/*
 * Runs the real capture thread against System V objects created by the tests and checks what lands
 * in the rings. ScriptedSource stands in for the device: a test pushes a built frame, calls
 * waitIdle, and then inspects ring entries, counters and the encode flag without racing the
 * thread. The IPC objects have to exist before Initial, and capture has to stop before they and
 * the source go away. The last test uses the codec library with a silent chip instead, to check
 * that the waits are bounded.
 */
#include "bounded_waits.h"
#include "capture_test_frames.h"
#include "capture_test_ipc.h"
#include "channel_session0.h"
#include "codec_frame_source.h"
#include "codec_port.h"
#include "inprocess_port.h"
#include "sim_chip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/sem.h>
#include <sys/shm.h>

using capturetest::chipFrame;
using capturetest::FrameSpec;
using capturetest::IpcObjects;

namespace {

// Frames handed to the capture thread one by one, as the device would.
class ScriptedSource : public FrameSource {
public:
    // Initial accepts no result other than 1.
    int open(const char*) override { return 1; }
    void close() override {}
    void restartEncoder() override {}
    void stopEncoder() override {}

    int nextFrame(uint8_t* record, int waitMs) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Set while the thread is inside this wait. The notification lets waitIdle look again,
        // which it can do once wait_for has released the mutex.
        waiting_ = true;
        changed_.notify_all();
        // Returns at once if a frame is already queued, otherwise after waitMs at the latest, like
        // a device that has nothing to deliver.
        changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !queue_.empty(); });
        waiting_ = false;
        if (queue_.empty())
            return 0;
        // The frame leaves the queue but stays in current_, so that a following readFrame can
        // deliver it whole, record included.
        current_ = std::move(queue_.front());
        queue_.pop_front();
        std::memcpy(record, current_.data(), kChipFrameRecordSize);
        return 1;
    }
    int readFrame(uint8_t* buffer, size_t room) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copies no more than the room offered, so an oversized frame cannot overrun the ring
        // entry.
        std::memcpy(buffer, current_.data(), std::min(room, current_.size()));
        ++reads_;
        return 0;
    }
    void skipFrame() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++skips_;
    }

    void push(std::vector<uint8_t> frame)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(frame));
        changed_.notify_all();
    }
    // Every frame pushed has been handled and the thread waits for the next.
    bool waitIdle()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // An empty queue alone is not enough, because the last frame may still be in storeFrame.
        // waiting_ turns true again only when the thread comes back for another frame, and by then
        // the previous pass is complete.
        return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return queue_.empty() && waiting_; });
    }
    int reads()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }
    int skips()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return skips_;
    }
    size_t queued()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> queue_;
    std::vector<uint8_t> current_;
    bool waiting_ = false;
    int reads_ = 0;
    int skips_ = 0;
};

template <typename T>
T* attachKey(int key, int size)
{
    // Without IPC_CREAT the call finds existing segments only, so a missing one gives a null
    // pointer instead of a new empty segment.
    int id = shmget(key, size, 0);
    return id == -1 ? nullptr : static_cast<T*>(shmat(id, nullptr, 0));
}

// Every IPC object the capture object attaches; the codec lock's set id.
int createCaptureIpc(IpcObjects& ipc)
{
    ipc.videoRing();
    ipc.audioRing();
    ipc.snapshotRing(-1);
    ipc.segment(ipc::kMotionMaskKey, ipc::kMotionMaskSize);
    ipc.semaphores(ipc::kMotionMaskSemKey, 1);
    ipc.segment(ipc::kIOStatusKey, ipc::kIOStatusSize);
    return ipc.semaphores(ipc::kCodecLockSemKey, 1);
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The objects must come first, since both the attachments below and Initial look them up
        // by key.
        codecLock_ = createCaptureIpc(ipc_);

        io_ = attachKey<tag_IOStatus>(ipc::kIOStatusKey, ipc::kIOStatusSize);
        io_->items[0] = {1, {1, 0}};
        io_->items[1] = {2, {0, 1}};
        mask_ = attachKey<uint8_t>(ipc::kMotionMaskKey, ipc::kMotionMaskSize);
        // Window 2 configured: bytes 10 to 21 of its record.
        const uint8_t window[12] = {1, 1, 0x00, 0x40, 0x00, 0x20, 0x00, 0x80, 0x00, 0x60, 50, 0};
        // Window records are 76 bytes apart, so this is the second one, at its state offset of 10.
        // The width is the byte pair 00 80, high byte first, which the header test expects as
        // 0x80.
        std::memcpy(mask_ + 76 + 10, window, sizeof window);

        CaptureSettings settings;
        settings.quality = "1";
        settings.size = "3";
        settings.modulation = "0";
        settings.actualModulation = "2";
        // Points into the fixture, so a test can see the capture thread write its '1' there.
        settings.isEncodeStart = isEncodeStart_;
        capture_.reset(new ChannelSession0("/dev/vcodec", 0, &source_));
        capture_->setSettings(settings);
        ASSERT_EQ(capture_->Initial(), 1);
        video_ = capture_->getStreamBuffer(media::kStreamMpeg4)->ring;
        audio_ = capture_->getStreamBuffer(media::kStreamAudio)->ring;
        snapshots_ = attachKey<tag_SnapShot_Ring>(ipc::kSnapshotRingKey, ipc::kSnapshotRingSize);
    }
    void TearDown() override
    {
        // Stopping and destroying the capture object first ends its thread before the segments are
        // detached. The pointer is null if SetUp failed before creating it.
        if (capture_)
            capture_->stop();
        capture_.reset();
        shmdt(io_);
        shmdt(mask_);
        shmdt(snapshots_);
    }

    static FrameSpec mpeg4(uint8_t pictureCode, uint32_t length = 0)
    {
        FrameSpec s;
        s.pictureCode = pictureCode;
        s.length = length;
        s.picture = {0x00, 0x00, 0x01, 0xB6};
        return s;
    }
    // A commentLength of 126 counts its own two length bytes and leaves 124 bytes of payload,
    // enough for the 104-byte header copy. With 0 there is no comment segment, and the frame is
    // dropped.
    static FrameSpec mjpeg(unsigned commentLength, uint32_t length = 0)
    {
        FrameSpec s;
        s.streamId = media::kStreamMjpeg;
        s.pictureCode = 1;
        s.length = length;
        s.picture = capturetest::jpegStart(16, commentLength);
        return s;
    }
    static FrameSpec snapshot(uint32_t length)
    {
        FrameSpec s = mjpeg(126, length);
        s.streamId = media::kStreamSnapshot;
        return s;
    }
    static FrameSpec audioFrame(uint32_t length = 0)
    {
        FrameSpec s;
        s.streamId = media::kStreamAudio;
        s.frameKind = 1;
        // Eight bytes of header data give a 17-byte header. With 320 bytes of sound that makes
        // 337, which chipFrame rounds up to a packet of 352 bytes.
        s.headerData = 8;
        s.length = length;
        s.picture.assign(320, 0x7F);
        return s;
    }

    IpcObjects ipc_;
    int codecLock_ = -1;
    ScriptedSource source_;
    // Declared after ipc_ and source_, so it is destroyed before them even if TearDown did not
    // reset it.
    std::unique_ptr<ChannelSession0> capture_;
    FrameRing* video_ = nullptr;
    FrameRing* audio_ = nullptr;
    tag_IOStatus* io_ = nullptr;
    uint8_t* mask_ = nullptr;
    tag_SnapShot_Ring* snapshots_ = nullptr;
    char isEncodeStart_[2] = "0";
};

} // namespace

TEST_F(CaptureTest, VideoFrameGetsItsHeader)
{
    timeval before{};
    gettimeofday(&before, nullptr);
    source_.push(chipFrame(mpeg4(1)));
    ASSERT_TRUE(source_.waitIdle());

    EXPECT_EQ(video_->writeIndex(), 1u);
    const tag_FrameEntry* e = video_->entry(0);
    EXPECT_EQ(uint32_t(e->sequence), 0u);
    EXPECT_EQ(uint16_t(e->payloadOffset), 0);
    EXPECT_EQ(e->pictureCode, 1);
    const uint8_t* pes = video_->payload(0);
    // The header on video is the rebuilt one: 9 fixed bytes + 95 = 104.
    EXPECT_EQ(pes[8], 95);
    const auto* area = reinterpret_cast<const tag_FramePrivateData*>(pes + 32);
    EXPECT_GE(uint32_t(area->seconds), uint32_t(before.tv_sec));
    EXPECT_LE(uint32_t(area->seconds), uint32_t(before.tv_sec) + 5);
    // The high digit matches the actual modulation \"2\" and the low digit the size \"3\" from
    // SetUp.
    EXPECT_EQ(area->standardSize, 0x23);
    // Window 1 was left zero in the segment, and window 2 carries the bytes written in SetUp.
    EXPECT_EQ(area->windows[0].written, 0);
    EXPECT_EQ(area->windows[1].written, 1);
    EXPECT_EQ(uint16_t(area->windows[1].width), 0x80);
    EXPECT_EQ(area->windows[1].threshold, 50);
    EXPECT_EQ(0, memcmp(&area->ioStatus, io_, sizeof *io_));
    EXPECT_EQ(isEncodeStart_[0], '1');
}

TEST_F(CaptureTest, LengthLimits)
{
    // Each pair lies one 32-byte step apart around a limit, so moving a limit by a single step
    // fails one of the cases.
    struct Case {
        const char* name;
        FrameSpec spec;
        bool stored;
    } cases[] = {
        {"mpeg4 132,896", mpeg4(0, 132896), true},   {"mpeg4 132,928", mpeg4(0, 132928), false},
        {"mjpeg 132,064", mjpeg(126, 132064), true}, {"mjpeg 132,096", mjpeg(126, 132096), false},
        {"audio 2,976", audioFrame(2976), true},     {"audio 3,008: past its entry", audioFrame(3008), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRing* ring = c.spec.streamId == media::kStreamAudio ? audio_ : video_;
        unsigned before = ring->writeIndex();
        int skips = source_.skips();
        int reads = source_.reads();
        source_.push(chipFrame(c.spec));
        ASSERT_TRUE(source_.waitIdle());
        // The expected index comes from next() because the ring wraps. A refused frame must leave
        // it where it was.
        EXPECT_EQ(ring->writeIndex(), c.stored ? ring->next(before) : before);
        // An oversized frame is refused on its record alone: one skip and no read. A stored frame
        // shows the reverse.
        EXPECT_EQ(source_.skips() - skips, c.stored ? 0 : 1);
        EXPECT_EQ(source_.reads() - reads, c.stored ? 1 : 0);
        if (c.stored) {
            const tag_FrameEntry* e = ring->entry(before);
            // The header may have grown during storing, so offset plus length is checked against
            // the entry size again.
            EXPECT_LE(uint16_t(e->payloadOffset) + uint32_t(e->length), ring->maxFrameSize());
        }
    }
}

TEST_F(CaptureTest, BadFramesAreDroppedAndTheEntryReused)
{
    FrameSpec oddHeader = mpeg4(0);
    oddHeader.headerData = 40;
    // One frame has an unexpected header length of 40, the other a JPEG without a comment segment.
    // Both pass the length check, so they are read and then rejected by prepareEntry.
    std::vector<FrameSpec> bad = {oddHeader, mjpeg(0)};
    for (const auto& spec : bad)
        source_.push(chipFrame(spec));
    ASSERT_TRUE(source_.waitIdle());
    EXPECT_EQ(source_.reads(), 2);
    EXPECT_EQ(video_->writeIndex(), 0u) << "nothing stored";
    EXPECT_EQ(isEncodeStart_[0], '0');

    source_.push(chipFrame(mjpeg(126)));
    ASSERT_TRUE(source_.waitIdle());
    EXPECT_EQ(video_->writeIndex(), 1u);
    const tag_FrameEntry* e = video_->entry(0);
    // Dropped frames use up neither an entry nor a sequence number.
    EXPECT_EQ(uint32_t(e->sequence), 0u) << "the first stored frame";
    const uint8_t* pes = video_->payload(0) + uint16_t(e->payloadOffset);
    EXPECT_EQ(pes[3], media::kStreamMjpeg);
    // Inside the picture, 4 + 16 bytes hold the JPEG start and APP0, and 4 more the comment's
    // marker and length. The copy therefore begins at byte 24, the first payload byte.
    EXPECT_EQ(0, memcmp(pes + 104 + 16 + 8, pes, 104)) << "header copy inside the picture";
}

TEST_F(CaptureTest, AudioFrameStoredAsDelivered)
{
    std::vector<uint8_t> frame = chipFrame(audioFrame());
    source_.push(frame);
    ASSERT_TRUE(source_.waitIdle());
    EXPECT_EQ(audio_->writeIndex(), 1u);
    EXPECT_EQ(video_->writeIndex(), 0u);
    const tag_FrameEntry* e = audio_->entry(0);
    EXPECT_EQ(uint16_t(e->payloadOffset), 82);
    // The 8-byte chip record is not counted. The packet itself stays unchanged, unlike video,
    // whose header is rebuilt.
    EXPECT_EQ(uint32_t(e->length), frame.size() - 8);
    EXPECT_EQ(0, memcmp(audio_->payload(0) + 82, frame.data() + 8, frame.size() - 8));
}

TEST_F(CaptureTest, SnapshotRing)
{
    ASSERT_EQ(int16_t(snapshots_->newest), -1);
    struct Case {
        uint32_t length;
        // The newest index expected after the frame. It stays at -1 for refused snapshots and then
        // counts up from 0.
        int newest;
    } cases[] = {
        {80032, -1},
        {80000, -1}, // its record would reach past the element
        {79968, 0},
        {4096, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> frame = chipFrame(snapshot(c.length));
        source_.push(frame);
        ASSERT_TRUE(source_.waitIdle());
        EXPECT_EQ(int16_t(snapshots_->newest), c.newest);
        if (c.newest >= 0) {
            const tag_SnapShot_Element& el = snapshots_->elements[c.newest];
            EXPECT_EQ(uint32_t(el.valid), 1u);
            EXPECT_NE(uint32_t(el.seconds), 0u);
            // Compared from the first byte: a snapshot element keeps the chip record in front of
            // the packet.
            EXPECT_EQ(0, memcmp(el.picture, frame.data(), frame.size()));
        }
    }
    EXPECT_EQ(video_->writeIndex(), 0u) << "snapshots stay out of the video ring";
}

// A stalled encoder must not keep the codec lock; a held lock stops capture.
TEST_F(CaptureTest, CodecLock)
{
    ASSERT_TRUE(source_.waitIdle());
    // The thread gives up its frame wait after 200 ms and releases the lock, so 2 s cover several
    // passes.
    EXPECT_EQ(P_Sem_timed(codecLock_, 0, 2000), 0) << "taken while no frame arrives";
    source_.push(chipFrame(mpeg4(1)));
    // Longer than the 200 ms the thread waits for the lock, so at least one attempt runs out while
    // the frame is queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(source_.queued(), 1u) << "no frame fetched while ctlhub holds the lock";
    V_Sem(codecLock_, 0);
    ASSERT_TRUE(source_.waitIdle());
    EXPECT_EQ(video_->writeIndex(), 1u);
}

TEST_F(CaptureTest, StreamTable)
{
    struct Case {
        unsigned id;
        bool ring;
        uint16_t type;
    } cases[] = {
        {0xE0, true, media::kStreamTypeMpeg4},
        {0xD0, true, media::kStreamTypeMjpeg},
        {0xC0, true, media::kStreamTypeAudio},
        {0xD1, false, 0},
        {0xE1, false, 0},
    };
    for (const auto& c : cases) {
        const tag_FrameBufferPtr* s = capture_->getStreamBuffer(c.id);
        EXPECT_EQ(s->ring != nullptr, c.ring) << std::hex << c.id;
        // Ids without a ring must also show the semaphore id -1, so the table offers no
        // half-filled entry.
        EXPECT_EQ(s->semId != -1, c.ring) << std::hex << c.id;
        EXPECT_EQ(capture_->getStreamType(c.id), c.type) << std::hex << c.id;
    }
    // MJPEG and MPEG-4 must share one ring object, not two attachments of the same segment.
    EXPECT_EQ(capture_->getStreamBuffer(0xD0)->ring, capture_->getStreamBuffer(0xE0)->ring);
    EXPECT_STREQ(capture_->getDeviceName(), "/dev/vcodec");
}

// The codec library's device with a chip that never delivers a frame.
class StalledChipSource : public CodecFrameSource {
public:
    // Replaces the opening step alone. The other calls run the codec library's own code, so its
    // real frame wait is what gets tested.
    int open(const char*) override
    {
        return vcodex_attach(std::make_unique<InProcessPort>(std::make_shared<SimChip>(false), false)) > 0 ? 1 : -1;
    }
};

// The capture thread's frame wait on the codec library is bounded: ctlhub gets
// the codec lock and the thread stops while the encoder delivers nothing.
TEST(CaptureOnStalledChip, CodecLockIsFreeAndStopEnds)
{
    IpcObjects ipc;
    int codecLock = createCaptureIpc(ipc);
    StalledChipSource source;
    CaptureSettings settings;
    char isEncodeStart[2] = "0";
    settings.isEncodeStart = isEncodeStart;
    // Created after the source, so it is destroyed first and its thread cannot outlive the source.
    auto capture = std::make_unique<ChannelSession0>("/dev/vcodec", 0, &source);
    capture->setSettings(settings);
    ASSERT_EQ(capture->Initial(), 1);

    // Each pass finds the lock taken by the capture thread's frame wait.
    for (int i = 0; i < 3; ++i) {
        // A value of 0 means that the capture thread holds the lock. Seeing this first ensures
        // that the P below really has to wait for a release.
        ASSERT_TRUE(
            testsupport::eventually([&] { return semctl(codecLock, 0, GETVAL) == 0; }, std::chrono::seconds(30)))
            << "pass " << i;
        ASSERT_EQ(P_Sem_timed(codecLock, 0, 2000), 0) << "pass " << i;
        V_Sem(codecLock, 0);
    }
    auto start = std::chrono::steady_clock::now();
    capture->stop();
    // Stopping may have to sit out a running frame wait and one more lock wait, each 200 ms, which
    // leaves ample margin.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // With no frame stored, the encode flag must keep its initial value.
    EXPECT_EQ(isEncodeStart[0], '0');
}
