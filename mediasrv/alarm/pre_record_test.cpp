// The pre-alarm store on a block store in plain memory: frames go in as the
// capture thread's ring would hand them over, requests are posted by the event
// engine's own posting code, and each clip is read back through the block
// chain the senders follow.
#include "pre_record.h"

#include "media_records.h"
#include "request_posting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = prealarm::kBlockSize;
constexpr unsigned kTicksPerFrame = 3; // about 30 pictures a second on the 100 Hz clock
constexpr int kGopLength = 15;

// A frame: a PES start code, the stream id, its sequence number and length, then filler.
std::vector<uint8_t> frameBytes(uint8_t streamId, uint32_t sequence, uint32_t length)
{
    std::vector<uint8_t> pes(length, uint8_t(sequence * 7 + 1));
    pes[0] = 0, pes[1] = 0, pes[2] = 1, pes[3] = streamId;
    for (int i = 0; i < 4; ++i) {
        pes[4 + i] = uint8_t(sequence >> (24 - 8 * i));
        pes[8 + i] = uint8_t(length >> (24 - 8 * i));
    }
    return pes;
}

struct ClipFrame {
    uint32_t sequence;
    uint8_t streamId;
};

class PreAlarmStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(static_cast<void*>(&request), 0, sizeof request);
        request.elements[0].lock.init();
        request.elements[1].lock.init();
        areas.video = &request;
        store.InitialStore(segment.data(), &request);
    }

    // One ring entry through the store at the current tick.
    void feed(uint8_t streamId, bool key, uint32_t length)
    {
        std::vector<uint8_t> pes = frameBytes(streamId, sequence, length);
        ++sequence;
        store.BeginPass();
        store.HandleFrame(pes.data(), uint32_t(pes.size()), key ? media::kPictureCodeKey : 2, tick);
        tick += kTicksPerFrame;
    }
    void feedGops(int gops, uint32_t keyLength = 6000, uint32_t frameLength = 1500, uint8_t id = media::kStreamMpeg4)
    {
        for (int g = 0; g < gops; ++g)
            for (int f = 0; f < kGopLength; ++f)
                feed(id, f == 0, f == 0 ? keyLength : frameLength);
    }
    void feedMjpeg(int pictures, uint32_t length = 9000)
    {
        for (int i = 0; i < pictures; ++i)
            feed(media::kStreamMjpeg, true, length);
    }

    // Posted the way the event engine posts it, with the alarm at `alarmTick`.
    void post(uint32_t destinations, int preBytes, int afterBytes, unsigned alarmTick)
    {
        alarm_requests::VideoRequest clip;
        clip.destinations = destinations;
        clip.preAlarmBytes = preBytes;
        clip.afterBytes = afterBytes;
        clip.alarmTick = alarmTick;
        ASSERT_TRUE(alarm_requests::postVideoRequest(areas, clip));
    }

    tag_AllocTable* entries() { return prealarm::allocTable(segment.data()); }
    char* blocks() { return prealarm::blockArea(segment.data()); }

    // The frames of a part's block chain, in order; fails the test when the
    // chain is broken or a frame in it is cut.
    std::vector<ClipFrame> clipFrames(const tag_Alarm_Video_Buffer_Element& element)
    {
        std::vector<uint8_t> bytes;
        bool whole = prealarm::forEachChainBlock(blocks(), entries(), element.firstBlock, element.lastBlock,
                                                 [&](int, const uint8_t* data, unsigned used) {
                                                     bytes.insert(bytes.end(), data, data + used);
                                                     return true;
                                                 });
        EXPECT_TRUE(whole) << "blocks " << element.firstBlock << " to " << element.lastBlock;
        std::vector<ClipFrame> frames;
        for (size_t at = 0; at + 12 <= bytes.size();) {
            EXPECT_TRUE(bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1) << "no frame at " << at;
            uint32_t seq = 0, length = 0;
            for (int i = 0; i < 4; ++i) {
                seq = seq << 8 | bytes[at + 4 + i];
                length = length << 8 | bytes[at + 8 + i];
            }
            if (length < 12 || at + length > bytes.size()) {
                ADD_FAILURE() << "frame " << seq << " cut";
                break;
            }
            frames.push_back({seq, bytes[at + 3]});
            at += length;
        }
        return frames;
    }

    // A sender done with the part: one count less on every block of its chain.
    void release(const tag_Alarm_Video_Buffer_Element& element)
    {
        prealarm::forEachChainBlock(blocks(), entries(), element.firstBlock, element.lastBlock,
                                    [&](int n, const uint8_t*, unsigned) {
                                        if (entries()[n].refCount > 0)
                                            entries()[n].refCount = int16_t(entries()[n].refCount - 1);
                                        return true;
                                    });
    }

    // Every block is free, held by a stored GOP or held by a clip: none is lost.
    int accountedBlocks()
    {
        int accounted = store.freeBlocks();
        for (int k = 0; k < prealarm::kBlockCount; ++k)
            accounted += entries()[k].owner != 0u || entries()[k].listed != 0;
        return accounted;
    }

    int heldBlocks()
    {
        int held = 0;
        for (int k = 0; k < prealarm::kBlockCount; ++k)
            held += entries()[k].refCount > 0;
        return held;
    }

    std::vector<char> segment = std::vector<char>(size_t(ipc::kPreAlarmStoreSize));
    tag_Alarm_Video_Buffer request{};
    alarm_requests::AlarmAreas areas;
    PreRecord store{media::kStreamMpeg4};
    uint32_t sequence = 0;
    unsigned tick = 1000;
};

TEST_F(PreAlarmStore, FramesFillBlocksFromBlockZeroInPieces)
{
    feed(media::kStreamMpeg4, true, 5000);
    EXPECT_EQ(entries()[0].usedLength, 2048);
    EXPECT_EQ(entries()[1].usedLength, 2048);
    EXPECT_EQ(entries()[2].usedLength, 904);
    EXPECT_EQ(entries()[0].nextBlock, 1);
    EXPECT_EQ(entries()[1].nextBlock, 2);
    EXPECT_EQ(entries()[2].prevBlock, 1);
    EXPECT_EQ(store.freeBlocks(), prealarm::kBlockCount - 3);
    feed(media::kStreamMpeg4, false, 100);
    EXPECT_EQ(entries()[2].nextBlock, 3) << "the next frame continues the chain";
}

TEST_F(PreAlarmStore, NonKeyFramesBeforeTheFirstKeyFrameAreSkipped)
{
    feed(media::kStreamMpeg4, false, 3000);
    EXPECT_EQ(store.freeBlocks(), prealarm::kBlockCount);
    feed(media::kStreamMpeg4, true, 3000);
    EXPECT_EQ(store.freeBlocks(), prealarm::kBlockCount - 2);
}

// The store wraps many times; a clip marked afterwards is whole and ends with
// the GOP of the alarm moment.
struct WrapCase {
    const char* name;
    uint8_t streamId;
    uint32_t keyLength, frameLength;
    int wraps;
};

class PreAlarmWrap : public PreAlarmStore, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(PreAlarmWrap, ClipAfterWrapsIsWholeAndEndsWithTheAlarmGop)
{
    const WrapCase& c = GetParam();
    const bool mjpeg = media::isJpegStream(c.streamId);
    const int gopFrames = mjpeg ? 10 : kGopLength;
    const uint32_t gopBytes = c.keyLength + uint32_t(gopFrames - 1) * c.frameLength;
    const int gops = int(uint64_t(c.wraps) * prealarm::kBlockCount * kBlock / gopBytes) + 2;
    auto feedGop = [&] {
        if (mjpeg)
            feedMjpeg(gopFrames, c.keyLength);
        else
            feedGops(1, c.keyLength, c.frameLength, c.streamId);
    };
    for (int g = 0; g < gops; ++g)
        feedGop();
    ASSERT_GT(uint64_t(sequence) * c.frameLength, uint64_t(c.wraps) * prealarm::kBlockCount * kBlock / 2);

    const unsigned alarmTick = tick - 5 * kTicksPerFrame; // inside the GOP being filled
    const uint32_t alarmFrame = sequence - 5;
    post(1, 200000, 0, alarmTick);
    feedGop(); // closes the alarm GOP: marked now
    const auto& pre = request.elements[0];
    ASSERT_EQ(pre.ready, 1);
    EXPECT_EQ(request.phase, alarm_video::kMarkingDone);
    std::vector<ClipFrame> frames = clipFrames(pre);
    ASSERT_FALSE(frames.empty());
    EXPECT_GE(pre.bytesMarked, 200000);
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(frames[i].sequence, frames[i - 1].sequence + 1) << "frames in write order without gaps";
    EXPECT_EQ(frames.back().sequence + 1, sequence - uint32_t(gopFrames)) << "ends with the alarm GOP's last frame";
    EXPECT_LE(frames.front().sequence, alarmFrame);
    EXPECT_EQ(accountedBlocks(), prealarm::kBlockCount);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreAlarmWrap,
                         ::testing::Values(WrapCase{"small_mpeg4", media::kStreamMpeg4, 3000, 700, 3},
                                           WrapCase{"large_mpeg4", media::kStreamMpeg4, 60000, 20000, 2},
                                           WrapCase{"mjpeg", media::kStreamMjpeg, 9000, 9000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A clip reader that takes its time: the marked blocks stay as they were
// however often the store wraps, and go back only after every sender released
// them (one reference per destination bit).
struct SlowReaderCase {
    const char* name;
    uint32_t destinations;
    int16_t references;
};

class PreAlarmSlowReader : public PreAlarmStore, public ::testing::WithParamInterface<SlowReaderCase> {};

TEST_P(PreAlarmSlowReader, MarkedBlocksSurviveWrapsUntilEverySenderReleased)
{
    const SlowReaderCase& c = GetParam();
    feedGops(20);
    post(c.destinations, 50000, 0, tick - 2 * kTicksPerFrame);
    feedGops(1);
    const auto& pre = request.elements[0];
    ASSERT_EQ(pre.ready, 1);
    EXPECT_EQ(entries()[pre.firstBlock].refCount, c.references);
    const std::vector<ClipFrame> before = clipFrames(pre);
    const int held = heldBlocks();
    ASSERT_EQ(held, pre.blocksMarked);

    feedGops(800); // several times the store
    EXPECT_EQ(clipFrames(pre).size(), before.size());
    EXPECT_EQ(clipFrames(pre).front().sequence, before.front().sequence) << "no marked block was reused";
    EXPECT_EQ(store.listedBlocks(), held);
    EXPECT_EQ(accountedBlocks(), prealarm::kBlockCount);

    for (int16_t r = c.references; r > 0; --r) {
        EXPECT_EQ(heldBlocks(), held) << r << " references left";
        release(pre);
    }
    feedGops(1);
    EXPECT_EQ(store.listedBlocks(), 0) << "released blocks leave the referenced list";
    feedGops(400);
    EXPECT_EQ(accountedBlocks(), prealarm::kBlockCount) << "released blocks went back to the free stack";
}

INSTANTIATE_TEST_SUITE_P(Cases, PreAlarmSlowReader,
                         ::testing::Values(SlowReaderCase{"mail", 1, 1}, SlowReaderCase{"ftp", 2, 1},
                                           SlowReaderCase{"mail_and_ftp", 3, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Requests whose material is not (all) there.
struct MissingCase {
    const char* name;
    int gopsBefore;    // stored before the request
    int alarmTicksAgo; // alarm moment before the current tick
    int afterBytes;
    int preBudget;
    // What comes after the request: GOPs, then a stream change to MJPEG or not.
    int gopsAfter;
    bool streamChange;
    int16_t expectPhase;
    int32_t expectPreState, expectPreReady;
    int32_t expectAfterState, expectAfterReady;
};

class PreAlarmMissing : public PreAlarmStore, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(PreAlarmMissing, PartsEndAsTheirMaterialAllows)
{
    const MissingCase& c = GetParam();
    feedGops(c.gopsBefore);
    post(1, c.preBudget, c.afterBytes, tick - unsigned(c.alarmTicksAgo));
    feedGops(c.gopsAfter);
    if (c.streamChange)
        feedMjpeg(3);
    const auto& pre = request.elements[0];
    const auto& after = request.elements[1];
    EXPECT_EQ(request.phase, c.expectPhase);
    EXPECT_EQ(pre.state, c.expectPreState);
    EXPECT_EQ(pre.ready, c.expectPreReady);
    EXPECT_EQ(after.state, c.expectAfterState);
    EXPECT_EQ(after.ready, c.expectAfterReady);
    if (after.ready == 1) {
        std::vector<ClipFrame> frames = clipFrames(after);
        ASSERT_FALSE(frames.empty());
        for (const ClipFrame& f : frames)
            EXPECT_EQ(f.streamId, media::kStreamMpeg4) << "no frame of the new stream";
        EXPECT_LT(after.bytesMarked, c.afterBytes) << "closed with what it had";
    }
    if (pre.ready == 1 && after.ready == 1) {
        EXPECT_EQ(clipFrames(after).front().sequence, clipFrames(pre).back().sequence + 1) << "after part follows on";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreAlarmMissing,
    ::testing::Values(
        // The alarm moment lies before the oldest stored GOP: no pre-alarm part.
        MissingCase{"before_oldest_block_after_wanted", 3, 100000, 40000, 20000, 5, false, alarm_video::kMarkingDone, 0,
                    0, 0, 0},
        MissingCase{"before_oldest_block_alone", 3, 100000, 0, 20000, 2, false, alarm_video::kMarkingDone, 0, 0, 0, 0},
        // After pictures that never come: the stream changes first.
        MissingCase{"after_cut_by_stream_change", 5, 10, 10000000, 20000, 2, true, alarm_video::kMarkingDone, 1, 1, 1,
                    1},
        // No stream change and no more GOPs: the after part keeps waiting.
        MissingCase{"after_waits_for_gops", 5, 10, 10000000, 20000, 2, false, alarm_video::kMarkAfter, 1, 1, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreAlarmStore, ZeroBudgetMarksOnlyTheAlarmGopAndAnInUseZeroRequestNothing)
{
    feedGops(5);
    post(1, 0, 0, tick - kTicksPerFrame);
    feedGops(1);
    const auto& pre = request.elements[0];
    ASSERT_EQ(pre.ready, 1);
    std::vector<ClipFrame> frames = clipFrames(pre);
    ASSERT_EQ(frames.size(), size_t(kGopLength)) << "one GOP";

    // Finished by the snapshot collector's way: counts 0, in use 0.
    for (int k = 0; k < prealarm::kBlockCount; ++k)
        entries()[k].refCount = 0;
    request.active = 0;
    request.inUse = 0;
    feedGops(1);
    EXPECT_EQ(store.listedBlocks(), 0);
    post(1, 0, 0, tick - kTicksPerFrame);
    request.inUse = 0;
    feedGops(1);
    EXPECT_EQ(request.elements[0].ready, 0) << "a request not in use is not marked";
}

} // namespace
