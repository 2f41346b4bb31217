/*
 * Plays writer and readers against the frame ring, its copier and the snapshot ring, over
 * semaphore sets and segments that each fixture creates for itself. The test thread is the writer:
 * it fills the entry it holds, completes it, and checks indexes, sequences and semaphores. Calls
 * that block run in std::async, and the test first waits until the reader is blocked on the
 * expected semaphore before it writes, which fixes the order of events. One test forks, because a
 * semaphore hold is given back when a process ends.
 */
#include "buffer_info_dup.h"
#include "capture_test_ipc.h"
#include "frame_ring.h"
#include "snapshot_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using capturetest::IpcObjects;
using capturetest::waitForWaiter;

namespace {

// With the payload offset of 82 that fill sets, a frame covers payload bytes 82 to 145.
constexpr uint32_t kFrameLength = 64;

class RingTest : public ::testing::Test {
protected:
    // The objects must exist before the attach. The reset leaves the test holding semaphore 0 as
    // the writer, which fill and write depend on.
    void SetUp() override
    {
        ipc_.videoRing();
        ring_.reset(FrameRing::attachVideo());
        ASSERT_NE(ring_, nullptr);
        ASSERT_EQ(ring_->resetForWriter(), 1);
        // The row only borrows the ring; ring_ keeps ownership.
        stream_.ring = ring_.get();
        stream_.semId = ring_->semId();
        stream_.streamType = media::kStreamTypeMpeg4;
    }

    // Fills the entry at the write index with a frame whose payload bytes all
    // carry its tag.
    void fill(uint8_t pictureCode, uint8_t tag)
    {
        // The writer already holds this entry, so it can be filled without taking a semaphore.
        unsigned w = ring_->writeIndex();
        tag_FrameEntry* e = ring_->entry(w);
        e->length = kFrameLength;
        e->payloadOffset = 82;
        e->frameKind = 0x32;
        e->pictureCode = pictureCode;
        std::memset(ring_->payload(w) + 82, tag, kFrameLength);
    }
    void write(uint8_t pictureCode, uint8_t tag = 0)
    {
        fill(pictureCode, tag);
        // A failed assertion here leaves only this helper; the calling test goes on.
        ASSERT_EQ(ring_->completeEntry(1000), 1);
    }
    // The writer step without releasing the entry just written, so a reader
    // waiting for it sees it only when the test releases it.
    unsigned publishHeld(uint8_t pictureCode)
    {
        fill(pictureCode, 0);
        unsigned w = ring_->writeIndex();
        // The next entry is taken before the index moves, so a reader that follows the new index
        // still finds its entry held. Until the test releases w it holds both entries.
        EXPECT_EQ(takeSemaphore(ring_->semId(), ring_->next(w), 1000), 1);
        ring_->header()->writeIndex = uint16_t(ring_->next(w));
        // The first frame after a reset gets sequence 0 and later ones count up by one. After a
        // reset and one write, the frame published here is therefore number 1.
        uint32_t seq = ring_->header()->resetFlag ? 0 : ring_->sequence() + 1;
        ring_->header()->resetFlag = 0;
        ring_->header()->sequence = seq;
        ring_->entry(w)->sequence = seq;
        return w;
    }

    static uint32_t seqOf(const uint8_t* copy) { return copyEntry(copy)->sequence; }

    // Declared before ring_, so it is destroyed after it and the ring detaches while the objects
    // still exist.
    IpcObjects ipc_;
    std::unique_ptr<FrameRing> ring_;
    tag_FrameBufferPtr stream_;
};

std::atomic<int> keyFrameRequests{0};
// Starts at 99 so that a later check for channel 0 passes only if the callback stored it.
std::atomic<unsigned> keyFrameChannel{99};
void countKeyFrameRequest(unsigned channel)
{
    keyFrameChannel = channel;
    ++keyFrameRequests;
}

} // namespace

TEST_F(RingTest, WriterFillsEntriesInOrderAndWraps)
{
    const tag_FrameRingHeader* h = ring_->header();
    EXPECT_EQ(uint32_t(h->maxFrameSize), media::kVideoMaxFrameSize);
    EXPECT_EQ(uint32_t(h->entryCount), 30u);
    EXPECT_EQ(uint16_t(h->resetFlag), 1);
    // The non-blocking take fails on a held semaphore and succeeds on a free one. The successful
    // probe of semaphore 1 must be undone, or the first write would wait for an entry the test
    // itself holds.
    EXPECT_EQ(P_Sem_nw(ring_->semId(), 0), -1) << "the writer holds entry 0";
    EXPECT_EQ(P_Sem_nw(ring_->semId(), 1), 1);
    V_Sem(ring_->semId(), 1);

    write(1, 0xA0);
    EXPECT_EQ(uint32_t(ring_->entry(0)->sequence), 0u) << "first frame after the reset";
    EXPECT_EQ(ring_->writeIndex(), 1u);
    EXPECT_EQ(uint16_t(h->resetFlag), 0);
    // Frames 1 to 29 fill the remaining entries, and completing entry 29 moves the index to (29 +
    // 1) % 30 = 0. The sequence does not wrap with it.
    for (int i = 1; i < 30; ++i)
        write(0, uint8_t(0xA0 + i));
    EXPECT_EQ(ring_->writeIndex(), 0u);
    EXPECT_EQ(ring_->sequence(), 29u);
    write(0, 0xFE);
    EXPECT_EQ(uint32_t(ring_->entry(0)->sequence), 30u) << "the 31st frame overwrites entry 0";
    EXPECT_EQ(ring_->payload(0)[82], 0xFE);
    EXPECT_EQ(ring_->writeIndex(), 1u);
    EXPECT_EQ(ring_->sequence(), 30u);
}

TEST_F(RingTest, ReaderOfTheWriteIndexWaitsForTheFrame)
{
    // The reader returns the payload tag on success, -1 when it could not take the entry and -2 on
    // a wrong sequence, so a single comparison covers all three.
    auto reader = std::async(std::launch::async, [&] {
        if (ring_->takeEntry(0, 5000) != 1)
            return -1;
        int seq = int(uint32_t(ring_->entry(0)->sequence));
        int tag = ring_->payload(0)[82];
        ring_->releaseEntry(0);
        return seq == 0 ? tag : -2;
    });
    // Without this the write could finish before the reader asks, and the test would pass without
    // any waiting.
    ASSERT_TRUE(waitForWaiter(ring_->semId(), 0));
    write(1, 0x5A);
    EXPECT_EQ(reader.get(), 0x5A);
}

TEST_F(RingTest, WriterDoesNotPublishWhileAReaderHoldsTheNextEntry)
{
    // The test is reader and writer at once, which works because a semaphore does not belong to a
    // thread.
    ASSERT_EQ(ring_->takeEntry(1, 0), 1);
    fill(1, 0x11);
    EXPECT_EQ(ring_->completeEntry(50), 0);
    EXPECT_EQ(ring_->writeIndex(), 0u);
    EXPECT_EQ(uint16_t(ring_->header()->resetFlag), 1) << "nothing published";
    ring_->releaseEntry(1);
    // The writer kept entry 0 and its contents, so the retry publishes the same frame without
    // filling it again.
    EXPECT_EQ(ring_->completeEntry(50), 1);
    EXPECT_EQ(ring_->writeIndex(), 1u);
}

TEST_F(RingTest, FrameExtentRejectsEntriesThatDoNotFit)
{
    // The second row fits the payload exactly and the third passes its end by one byte. In the
    // last row 82 + 0xFFFFFFF0 would wrap to 66 in 32 bits and seem to fit.
    struct Case {
        uint16_t offset;
        uint32_t length;
        size_t extent;
    } cases[] = {
        {82, 64, 20 + 146},
        {0, media::kVideoMaxFrameSize, 20 + media::kVideoMaxFrameSize},
        {1, media::kVideoMaxFrameSize, 0},
        {82, 0xFFFFFFF0u, 0},
    };
    for (const auto& c : cases) {
        ring_->entry(3)->payloadOffset = c.offset;
        ring_->entry(3)->length = c.length;
        EXPECT_EQ(ring_->frameExtent(3), c.extent) << c.offset << " " << c.length;
        uint32_t length = 0;
        // pesPacket must agree with frameExtent: an extent of 0 goes with a null packet and a
        // length of 0.
        const uint8_t* pes = ring_->pesPacket(3, &length);
        EXPECT_EQ(pes, c.extent ? ring_->payload(3) + c.offset : nullptr);
        EXPECT_EQ(length, c.extent ? c.length : 0u);
    }
}

TEST_F(RingTest, CopierStartsAtAKeyFrame)
{
    keyFrameRequests = 0;
    BufferInfoDup copier(media::kStreamMpeg4, &stream_, countKeyFrameRequest);
    auto first = std::async(std::launch::async, [&] { return copier.getFirstBufferInfo(); });
    // The copier must be waiting at entry 0 before the first write, so that it sees both frames
    // that are not key frames and the request count is exactly 2.
    ASSERT_TRUE(waitForWaiter(ring_->semId(), 0));
    write(0, 0x01);
    write(0, 0x02);
    write(1, 0x03);
    const uint8_t* copy = first.get();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(seqOf(copy), 2u);
    EXPECT_EQ(copyPes(copy)[0], 0x03);
    EXPECT_EQ(uint32_t(copyEntry(copy)->length), kFrameLength);
    EXPECT_EQ(keyFrameRequests.load(), 2) << "one request per frame that was not a key frame";
    EXPECT_EQ(keyFrameChannel.load(), 0u);

    // Once a key frame has been delivered, frames of other kinds follow in sequence without being
    // skipped.
    write(0, 0x04);
    write(0, 0x05);
    const uint8_t* next = copier.getBufferInfo();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(seqOf(next), 3u);
    EXPECT_EQ(copyPes(next)[0], 0x04);
    EXPECT_NE(next, copy) << "double buffering";
    next = copier.getBufferInfo();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(seqOf(next), 4u);
    copier.stop();
}

// After the copier has delivered frame 0 it waits for frame 1; the test
// publishes frame 1 but lets the copier see it only after `later` more frames,
// so the copier finds it `later` frames behind the writer.
TEST_F(RingTest, SlowReaderResumesAtTheNewestKeyFrame)
{
    // Frame 0 is the first, frame 1 the held one, so laterCodes[i] has sequence 2 + i. In the
    // second row the key frames at indexes 3 and 9 are frames 5 and 11, and the newer one is
    // expected. In the third, frames 2 to 17 hold no key frame and the extra ones are 18, 19 and
    // 20, of which 20 is the key frame.
    struct Case {
        const char* name;
        unsigned streamId;
        unsigned later;
        std::vector<uint8_t> laterCodes; // picture codes of the later frames
        std::vector<uint8_t> extraCodes; // written after the release
        uint32_t expected;               // sequence of the next frame the reader gets
    } cases[] = {
        {"lag 15 keeps going", 0xE0, 15, std::vector<uint8_t>(15, 0), {}, 1},
        {"lag 16 skips to the newest key frame", 0xE0, 16, {0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {}, 11},
        {"lag 16 without a recent key frame waits for the next", 0xE0, 16, std::vector<uint8_t>(16, 0), {0, 0, 1}, 20},
        {"mjpeg reader skips to the next picture", 0xD0, 16, std::vector<uint8_t>(16, 1), {1}, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again at entry 0 and sequence 0, with all semaphores but the first
        // free.
        ASSERT_EQ(ring_->resetForWriter(), 1);
        stream_.streamType = media::isJpegStream(c.streamId) ? media::kStreamTypeMjpeg : media::kStreamTypeMpeg4;
        BufferInfoDup copier(c.streamId, &stream_, nullptr);
        auto first = std::async(std::launch::async, [&] { return copier.getFirstBufferInfo(); });
        ASSERT_TRUE(waitForWaiter(ring_->semId(), 0));
        write(1);
        ASSERT_NE(first.get(), nullptr);
        // The copier reads ahead: it is already waiting for frame 1 although getBufferInfo has not
        // been called yet.
        ASSERT_TRUE(waitForWaiter(ring_->semId(), 1)) << "copier waits for frame 1";

        unsigned held = publishHeld(0);
        // Sixteen writes take the semaphores of entries 3 to 18, so the writer never comes round
        // to entry 1, which is still held.
        for (uint8_t code : c.laterCodes)
            write(code);
        ring_->releaseEntry(held);
        for (uint8_t code : c.extraCodes) {
            // Each extra frame is written only when the copier is blocked on the entry being
            // filled, so it has finished skipping and cannot miss the frame.
            ASSERT_TRUE(waitForWaiter(ring_->semId(), ring_->writeIndex()));
            write(code);
        }
        const uint8_t* copy = copier.getBufferInfo();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(seqOf(copy), c.expected);
        copier.stop();
    }
}

TEST_F(RingTest, CopierSkipsAnEntryThatDoesNotFit)
{
    BufferInfoDup copier(media::kStreamMpeg4, &stream_, nullptr);
    auto first = std::async(std::launch::async, [&] { return copier.getFirstBufferInfo(); });
    ASSERT_TRUE(waitForWaiter(ring_->semId(), 0));
    write(1, 0x01);
    ASSERT_NE(first.get(), nullptr);
    fill(0, 0x02);
    // Changed after fill, which sets a valid length, and before the entry is completed. With the
    // offset of 82 the frame would end 82 bytes past the payload.
    ring_->entry(ring_->writeIndex())->length = media::kVideoMaxFrameSize;
    ASSERT_EQ(ring_->completeEntry(1000), 1);
    write(0, 0x03);
    const uint8_t* copy = copier.getBufferInfo();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(seqOf(copy), 2u);
    EXPECT_EQ(copyPes(copy)[0], 0x03);
    copier.stop();
}

TEST_F(RingTest, StoppedCopierReturnsNoFrame)
{
    BufferInfoDup copier(media::kStreamMpeg4, &stream_, nullptr);
    auto first = std::async(std::launch::async, [&] { return copier.getFirstBufferInfo(); });
    ASSERT_TRUE(waitForWaiter(ring_->semId(), 0));
    // Stopping from this thread must wake the call blocked in the other one; no frame is ever
    // written here. Later calls return null at once.
    copier.stop();
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_EQ(copier.getBufferInfo(), nullptr);
}

class SnapshotRingTest : public ::testing::Test {
protected:
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; callers
    // therefore check the pointer again.
    std::unique_ptr<SnapshotRing> open(int16_t newest)
    {
        ipc_.snapshotRing(newest);
        std::unique_ptr<SnapshotRing> ring(SnapshotRing::attach());
        EXPECT_NE(ring, nullptr);
        return ring;
    }
    IpcObjects ipc_;
};

TEST_F(SnapshotRingTest, NewestIndexFromMinusOne)
{
    auto ring = open(-1);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->newest(), -1);
    ASSERT_EQ(ring->beginWriting(1000), 1);
    EXPECT_EQ(ring->writerElement(), 0u) << "the first picture goes to element 0";
    // The 31 rounds go once past the end: round 30 writes element 0 again, which leaves element 1
    // for the writer.
    for (unsigned k = 0; k < 31; ++k) {
        EXPECT_EQ(ring->writerElement(), k % 30);
        ASSERT_EQ(ring->completeElement(1000), 1);
        EXPECT_EQ(ring->newest(), int(k % 30));
    }
    EXPECT_EQ(ring->writerElement(), 1u);
}

TEST_F(SnapshotRingTest, WriterResumesAfterTheNewestPicture)
{
    auto ring = open(5);
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(ring->beginWriting(1000), 1);
    EXPECT_EQ(ring->writerElement(), 6u);
    EXPECT_EQ(P_Sem_nw(ring->semId(), 6), -1);
    // Shows that the writer takes the element after the newest one, not always element 0. The
    // probe took the semaphore, so it is given back.
    EXPECT_EQ(P_Sem_nw(ring->semId(), 0), 1) << "element 0 is left to readers";
    V_Sem(ring->semId(), 0);
}

TEST_F(SnapshotRingTest, HoldOfAnEndedWriterIsGivenBack)
{
    auto ring = open(5);
    ASSERT_NE(ring, nullptr);
    pid_t child = fork();
    if (child == 0) {
        std::unique_ptr<SnapshotRing> previous(SnapshotRing::attach());
        // _exit runs no destructors, so the child neither cleans up the parent's objects nor
        // releases its element itself. Status 0 means that it really held element 6.
        _exit(previous && previous->beginWriting(1000) == 1 ? 0 : 1);
    }
    int status = 0;
    // The child must have ended before the semaphore is read, since its hold is returned at exit.
    waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(semctl(ring->semId(), 6, GETVAL), 1) << "given back when the writer ended";
    ASSERT_EQ(ring->beginWriting(100), 1);
    EXPECT_EQ(ring->writerElement(), 6u);
}

TEST_F(SnapshotRingTest, ElementHeldByALiveReaderIsNotTaken)
{
    auto ring = open(-1);
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(ring->beginWriting(100), 1);
    ASSERT_EQ(ring->takeElement(1, 0), 1);
    EXPECT_EQ(ring->completeElement(50), 0);
    EXPECT_EQ(ring->newest(), -1) << "nothing published";
    ring->releaseElement(1);
    // With the reader gone, the same element 0 can be published.
    EXPECT_EQ(ring->completeElement(50), 1);
    EXPECT_EQ(ring->newest(), 0);
}

TEST(SnapshotJpeg, FindsThePictureInsideTheRecord)
{
    std::vector<uint8_t> picture(media::kSnapshotPictureRoom, 0);
    // The record's length counts units of 32 bytes: 3 * 32 = 96. The PES packet starts after the
    // 8-byte record, and its header takes 9 + 23 = 32 bytes, so the picture starts at 8 + 32 = 40
    // and has 96 - 32 = 64 bytes.
    picture[2] = 3; // 96-byte PES packet
    picture[8 + 8] = 23;
    picture[8 + 32] = 0xFF;
    const uint8_t* jpeg = nullptr;
    size_t length = 0;
    ASSERT_TRUE(media::snapshotJpeg(picture.data(), picture.size(), &jpeg, &length));
    EXPECT_EQ(jpeg, picture.data() + 40);
    EXPECT_EQ(length, 64u);

    picture[3] = 0x0A; // 2,563 units: past the picture area
    EXPECT_FALSE(media::snapshotJpeg(picture.data(), picture.size(), &jpeg, &length));
    picture[2] = 0;
    picture[3] = 0;
    EXPECT_FALSE(media::snapshotJpeg(picture.data(), picture.size(), &jpeg, &length)) << "shorter than its header";
}
