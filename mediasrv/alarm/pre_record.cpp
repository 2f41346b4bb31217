/*
 * Keeps the latest GOPs of a capture ring in a shared-memory block store and marks those an alarm
 * request asks for, so that they are not overwritten while still referenced. Initial must succeed
 * before Execute, whose loop passes each frame to HandleFrame; that opens GOPs and copies the
 * frame into blocks. When a GOP closes, MarkAllocTable serves the request in shared memory, first
 * its pre-alarm part, then the part after it. A block is free again only when no GOP owns it and
 * it is off the list of marked blocks, so both the release and the recycle paths check the other's
 * condition.
 */
#include "pre_record.h"

#include "frame_ring.h"
#include "ipc_layout.h"
#include "media_records.h"
#include "sysv_ipc.h"
#include "tick_clock.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kBlockSize = prealarm::kBlockSize;
constexpr int kBlockCount = prealarm::kBlockCount;
constexpr int kMjpegGopPictures = 10;
constexpr int kRingWaitMs = 100;                         // a wait for the capture thread, so a stop is seen
constexpr uint32_t kMaxLag = media::kRingEntryCount / 2; // frames behind the writer before a resync

// a later than b on the wrapping tick clock.
bool tickAfter(unsigned a, unsigned b) { return int32_t(a - b) > 0; }

// One reference for each of the two lowest bits: 3 gives 2, 2 gives 1 and 4 gives 0.
int refsOf(int32_t destinations) { return (destinations & 1) + ((destinations >> 1) & 1); }

} // namespace

// Descriptors form a ring through previous and next, in storing order. A GOP's blocks run from
// firstBlock to lastBlock along nextBlock in the table; both are -1 while it is empty.
struct PreRecord::GOPBlock {
    int16_t streamId = -1; // -1: empty or released
    uint32_t startTick = 0;
    uint32_t endTick = 0;
    int16_t firstBlock = -1;
    int16_t lastBlock = -1;
    GOPBlock* previous = nullptr;
    GOPBlock* next = nullptr;
    uint32_t sequence = 0;
    uint32_t size = 0;
    uint32_t id = 0; // index + 1 in descriptors_; what shared memory holds
};

PreRecord::PreRecord(uint8_t streamId) : streamId_(streamId) {}

PreRecord::~PreRecord()
{
    delete ring_;
    if (segment_ != nullptr)
        RemoveShm(segment_);
    if (requestSegment_ != nullptr)
        RemoveShm(requestSegment_);
}

// Returns 1, or -1 at the first step that fails. What was attached before stays for the destructor
// to remove; a failed segment's pointer is cleared so that the destructor skips it.
int PreRecord::Initial()
{
    if (attachSegment(ipc::kPreAlarmStoreKey, ipc::kPreAlarmStoreSize, &segment_) != 1) {
        segment_ = nullptr;
        return -1;
    }
    if (attachSegment(ipc::kAlarmVideoKey, ipc::kAlarmVideoSize, &requestSegment_) != 1) {
        requestSegment_ = nullptr;
        return -1;
    }
    preAlarmSemId_ = OpenSem(ipc::kPreAlarmSemKey, 1);
    if (preAlarmSemId_ < 0)
        return -1;
    ring_ = FrameRing::attach(2000 + streamId_, 3000 + streamId_, media::kVideoMaxFrameSize);
    if (ring_ == nullptr)
        return -1;
    InitialStore(segment_, static_cast<tag_Alarm_Video_Buffer*>(requestSegment_));
    return 1;
}

void PreRecord::InitialStore(void* storeSegment, tag_Alarm_Video_Buffer* request)
{
    entries_ = prealarm::allocTable(storeSegment);
    blocks_ = prealarm::blockArea(storeSegment);
    request_ = request;
    for (int k = 0; k < kBlockCount; ++k) {
        std::memset(static_cast<void*>(&entries_[k]), 0, sizeof(tag_AllocTable));
        entries_[k].lock.init();
    }
    // Popped from the top: block 0 first.
    freeStack_.assign(kBlockCount, 0);
    for (int k = 0; k < kBlockCount; ++k)
        freeStack_[k] = uint16_t(kBlockCount - 1 - k);
    freeCount_ = kBlockCount;
    listed_.assign(kBlockCount, 0);
    listedCount_ = 0;
    lastWritten_ = -1;

    descriptors_.clear();
    // Two descriptors make the smallest ring: the first GOP goes into anchor_, the second into
    // tail_, and OpenGOP inserts further ones between tail_ and anchor_.
    anchor_ = NewDescriptor();
    tail_ = NewDescriptor();
    anchor_->next = anchor_->previous = tail_;
    tail_->next = tail_->previous = anchor_;
    current_ = oldest_ = nullptr;
}

PreRecord::GOPBlock* PreRecord::NewDescriptor()
{
    // Held by pointer so that addresses stay valid while the vector grows. Ids start at 1, which
    // leaves 0 to mean no GOP, both in the table and in the request.
    descriptors_.push_back(std::make_unique<GOPBlock>());
    GOPBlock* gop = descriptors_.back().get();
    gop->id = uint32_t(descriptors_.size());
    return gop;
}

int PreRecord::Execute(void*)
{
    unsigned index = ring_->writeIndex();
    bool haveLast = false;
    uint32_t lastSequence = 0;
    while (!StopRequested()) {
        // Runs after timeouts too, so blocks come free and a pending mark is made even when no
        // frame arrives.
        BeginPass();
        int taken = ring_->takeEntry(index, kRingWaitMs);
        if (taken != 1)
            continue;
        const uint32_t sequence = ring_->entry(index)->sequence;
        if (haveLast && (sequence != lastSequence + 1 || ring_->sequence() - sequence > kMaxLag)) {
            // Not the frame after the last one: an entry the writer has not
            // reached yet (holding it would stall the capture) or a lap lost.
            ring_->releaseEntry(index);
            index = ring_->writeIndex();
            haveLast = false;
            waitingForKey_ = true; // the GOP being stored lost frames
            continue;
        }
        uint32_t length = 0;
        const uint8_t* pes = ring_->pesPacket(index, &length);
        if (pes != nullptr && length >= 4)
            HandleFrame(pes, length, ring_->entry(index)->pictureCode, GetTicksSinceBoot());
        ring_->releaseEntry(index);
        lastSequence = sequence;
        haveLast = true;
        index = ring_->next(index);
    }
    return 0;
}

void PreRecord::BeginPass()
{
    RecycleRefAllocTable();
    if (markPending_) {
        MarkAllocTable(true);
        markPending_ = false;
    }
}

void PreRecord::HandleFrame(const uint8_t* pes, uint32_t length, uint8_t pictureCode, unsigned now)
{
    const uint8_t streamId = pes[3];
    if (streamId != previousStream_) {
        std::printf("[PreRecord::Execute] StreamID_Pre = %02X StreamID = %02X\n", unsigned(previousStream_ & 0xFF),
                    streamId);
        // An after part being collected cannot go on into another stream, so it is closed with
        // what the old stream has.
        if (previousStream_ != -1)
            MarkAllocTable(true);
        frameCounter_ = 0;
        previousStream_ = streamId;
    }
    if (waitingForKey_) {
        if (pictureCode != media::kPictureCodeKey)
            return;
        waitingForKey_ = false;
        frameCounter_ = 0;
    }
    const bool gopStart = (media::isMpeg4Stream(streamId) && pictureCode == media::kPictureCodeKey) ||
        (media::isJpegStream(streamId) && frameCounter_ == 0);
    if (gopStart) {
        gopTick_ = now;
        // After a failed start the GOP just opened is still empty, so this start fills it instead
        // of opening another.
        if (!gopOpenedEmpty_)
            OpenGOP(now, streamId);
    }
    if (current_ != nullptr) {
        int first = -1, last = -1;
        int stored = StoreFrame(pes, length, &first, &last);
        if (stored > 0) {
            gopOpenedEmpty_ = false;
            if (gopStart || current_->firstBlock < 0)
                current_->firstBlock = int16_t(first);
            // Stays at the tick the GOP started on while it fills; OpenGOP moves it to the next
            // GOP's start when it closes this one.
            current_->endTick = gopTick_;
            // Whole blocks are counted, not bytes: a frame one byte longer than a block adds two
            // blocks.
            current_->size += uint32_t(stored) * kBlockSize;
            writtenSinceWrap_ = uint16_t(writtenSinceWrap_ + unsigned(stored));
            current_->lastBlock = int16_t(last);
        } else if (stored < 0) {
            if (gopStart)
                gopOpenedEmpty_ = true;
            // Later frames may depend on the lost one, so storing pauses until the next key frame.
            // The next pass closes an after part under way with what is already stored.
            waitingForKey_ = true;
            markPending_ = true;
        }
    }
    frameCounter_ = (frameCounter_ + 1) % kMjpegGopPictures;
}

void PreRecord::OpenGOP(unsigned gopTick, uint8_t streamId)
{
    if (current_ == nullptr) {
        current_ = anchor_;
        current_->streamId = streamId;
        current_->startTick = current_->endTick = gopTick;
        return;
    }
    // The GOP is closed before marking, since marking compares its endTick with the ticks asked
    // for, and it is marked before current_ moves on.
    current_->endTick = gopTick;
    MarkAllocTable(false);
    if (oldest_ == nullptr)
        oldest_ = current_;

    GOPBlock* next = nullptr;
    unsigned start = gopTick;
    // The ring grows until more than kBlockCount blocks have been written since anchor_ was last
    // reused; then storing starts again at anchor_ and takes over the old descriptors.
    if (current_->next == anchor_ && writtenSinceWrap_ <= unsigned(kBlockCount)) {
        next = NewDescriptor();
        next->previous = tail_;
        next->next = anchor_;
        tail_->next = next;
        anchor_->previous = next;
        tail_ = next;
        start = gopTick + 1;
    } else if (current_->next == anchor_) {
        next = anchor_;
        writtenSinceWrap_ = 0;
        start = gopTick + 1;
    } else {
        next = current_->next;
    }
    // The old chain must be given back before firstBlock and lastBlock are cleared below, or its
    // blocks would be lost.
    if (next->streamId != -1)
        RecycleGOPBlock(next);
    if (next == oldest_)
        oldest_ = next->next == current_ ? nullptr : next->next;
    next->firstBlock = next->lastBlock = -1;
    next->size = 0;
    next->streamId = streamId;
    next->startTick = next->endTick = start;
    next->sequence = current_->sequence + 1;
    current_ = next;
}

int PreRecord::StoreFrame(const uint8_t* pes, uint32_t length, int* first, int* last)
{
    // Listed blocks cannot be released here, so a frame that would not fit beside them is refused
    // before any old GOP is given up for it.
    if (!CheckSpace(length))
        return -1;
    while (!CheckFreeTableSpace(length))
        if (!ReleaseNextGOP())
            return -1;
    int count = 0;
    for (uint32_t at = 0; at < length; at += kBlockSize) {
        int block = getFreeBlockIndex();
        if (block < 0)
            return -1;
        uint32_t piece = length - at < uint32_t(kBlockSize) ? length - at : uint32_t(kBlockSize);
        tag_AllocTable& entry = entries_[block];
        std::memset(static_cast<void*>(&entry), 0, sizeof entry);
        entry.lock.init();
        std::memcpy(blocks_ + size_t(block) * kBlockSize, pes + at, piece);
        entry.usedLength = uint16_t(piece);
        // The chain runs on across frames and GOPs, so only lastBlock tells where a GOP ends: the
        // nextBlock of the newest block is still 0, which is a real block number.
        entry.prevBlock = int16_t(lastWritten_);
        entry.owner = current_->id;
        if (lastWritten_ >= 0)
            entries_[lastWritten_].nextBlock = uint16_t(block);
        lastWritten_ = block;
        if (count == 0)
            *first = block;
        *last = block;
        ++count;
    }
    return count;
}

bool PreRecord::CheckSpace(uint32_t length) const
{
    uint32_t needed = (length + kBlockSize - 1) / kBlockSize;
    return uint32_t(kBlockCount - listedCount_) >= needed;
}

bool PreRecord::CheckFreeTableSpace(uint32_t length) const { return uint64_t(freeCount_) * kBlockSize >= length; }

int PreRecord::getFreeBlockIndex() { return freeCount_ > 0 ? freeStack_[--freeCount_] : -1; }

void PreRecord::pushFree(int block)
{
    if (freeCount_ >= kBlockCount) {
        std::printf("[PreRecord] free stack full, block %d dropped\n", block);
        return;
    }
    freeStack_[freeCount_++] = uint16_t(block);
}

// Visits the blocks from firstBlock to lastBlock; an empty GOP counts as success. The step limit
// and the range check end a damaged chain with false, after the blocks before the break have been
// visited. nextBlock is read after the visit, so a visitor may free the block but must not change
// its link.
template <typename Visit>
bool PreRecord::ForEachGopBlock(const GOPBlock* gop, Visit visit)
{
    if (gop->firstBlock < 0 || gop->lastBlock < 0)
        return true;
    int block = gop->firstBlock;
    for (int steps = 0; steps < kBlockCount; ++steps) {
        if (block < 0 || block >= kBlockCount)
            break;
        visit(block);
        if (block == gop->lastBlock)
            return true;
        block = entries_[block].nextBlock;
    }
    std::printf("[PreRecord] GOP %u: broken block chain\n", unsigned(gop->sequence));
    return false;
}

bool PreRecord::ReleaseNextGOP()
{
    if (oldest_ == nullptr)
        return false;
    ForEachGopBlock(oldest_, [this](int block) {
        tag_AllocTable& entry = entries_[block];
        entry.owner = 0;
        // A listed block is left to RecycleRefAllocTable, which finds owner 0 and frees it once
        // its references are gone. Pushing it here as well would put it on the free stack twice.
        if (entry.refCount <= 0 && entry.listed == 0)
            pushFree(block);
    });
    oldest_->streamId = -1;
    oldest_ = oldest_->next == current_ ? nullptr : oldest_->next;
    return true;
}

void PreRecord::RecycleGOPBlock(GOPBlock* gop)
{
    ForEachGopBlock(gop, [this](int block) {
        tag_AllocTable& entry = entries_[block];
        entry.lock.lock();
        entry.owner = 0;
        bool listed = entry.listed != 0;
        entry.lock.unlock();
        if (!listed)
            pushFree(block);
    });
    gop->streamId = -1;
}

int PreRecord::MarkGOP(GOPBlock* gop, int refs)
{
    int count = 0;
    const unsigned now = GetTicksSinceBoot();
    ForEachGopBlock(gop, [&](int block) {
        tag_AllocTable& entry = entries_[block];
        entry.lock.lock();
        entry.markTick = now;
        entry.refCount = int16_t(entry.refCount + refs);
        // A block marked twice gets more references but only one place in listed_, which therefore
        // holds at most kBlockCount entries.
        bool newlyListed = entry.listed == 0;
        entry.listed = 1;
        entry.lock.unlock();
        if (newlyListed)
            listed_[listedCount_++] = uint16_t(block);
        ++count;
    });
    return count;
}

void PreRecord::RecycleRefAllocTable()
{
    for (int i = 0; i < listedCount_;) {
        int block = listed_[i];
        tag_AllocTable& entry = entries_[block];
        int count = entry.refCount;
        if (count > 0) {
            ++i;
            continue;
        }
        if (count < 0)
            std::printf("RecycleRefAllocTable----2    %d\n", block);
        entry.refCount = 0;
        entry.listed = 0;
        // The last listed block fills the gap and i stays, so that block is checked next: with 4,
        // 7, 9 listed and 4 done, the list becomes 9, 7.
        listed_[i] = listed_[--listedCount_];
        if (entry.owner == 0)
            pushFree(block);
    }
}

// Walks back from the newest GOP and returns null at another stream, at a released GOP (stream -1)
// or after a full lap. Both end ticks belong to a GOP, so with 100 to 200 and 200 to 300, tick 200
// finds the newer one. current_ must be set.
PreRecord::GOPBlock* PreRecord::FindGOP(unsigned tick) const
{
    GOPBlock* gop = current_;
    const int16_t stream = current_->streamId;
    for (size_t steps = 0; steps < descriptors_.size(); ++steps) {
        if (gop->streamId != stream)
            return nullptr;
        if (!tickAfter(gop->startTick, tick) && !tickAfter(tick, gop->endTick))
            return gop;
        gop = gop->previous;
        if (gop == current_)
            return nullptr;
    }
    return nullptr;
}

void PreRecord::MarkAllocTable(bool force)
{
    if (request_ == nullptr || current_ == nullptr)
        return;
    tag_Alarm_Video_Buffer& request = *request_;
    if (request.active == 0 || request.inUse == 0)
        return;
    // One phase is handled per call, so an after part that the pre-alarm part starts is first
    // looked at on the next call. force matters only to the after part.
    const int refs = refsOf(request.destinations);
    if (request.phase == alarm_video::kMarkPreAlarm)
        MarkPreAlarmPart(refs);
    else if (request.phase == alarm_video::kMarkAfter)
        MarkAfterPart(force, refs);
}

void PreRecord::MarkInto(tag_Alarm_Video_Buffer_Element& element, GOPBlock* gop, int refs)
{
    element.bytesMarked = int32_t(element.bytesMarked + int32_t(gop->size));
    element.blocksMarked = element.blocksMarked + MarkGOP(gop, refs);
    element.lastGop = gop->id;
    element.endTick = gop->endTick;
    if (element.firstGop == 0u) {
        element.firstGop = gop->id;
        element.firstBlock = gop->firstBlock;
    } else if (element.firstBlock < 0) {
        element.firstBlock = gop->firstBlock;
    }
    if (gop->lastBlock >= 0)
        element.lastBlock = gop->lastBlock;
}

void PreRecord::MarkPreAlarmPart(int refs)
{
    using namespace alarm_video;
    tag_Alarm_Video_Buffer& request = *request_;
    tag_Alarm_Video_Buffer_Element& pre = request.elements[kPreAlarmPart];
    tag_Alarm_Video_Buffer_Element& after = request.elements[kAfterPart];
    const unsigned alarmTick = pre.endTick;
    if (tickAfter(alarmTick, current_->endTick))
        return; // the alarm moment lies in a GOP still to come
    const bool afterWanted = pre.afterWanted == 1;
    GOPBlock* alarmGop = FindGOP(alarmTick);
    if (alarmGop == nullptr) {
        pre.state = 0;
        if (afterWanted) {
            request.phase = kMarkAfter;
            after.startTick = alarmTick + 1;
        } else {
            request.phase = kMarkingDone;
        }
        return;
    }
    // From the alarm GOP towards older ones until the budget is reached.
    int64_t bytes = 0;
    int blocks = 0;
    int firstBlock = -1;
    GOPBlock* gop = alarmGop;
    for (size_t steps = 0; steps < descriptors_.size(); ++steps) {
        bytes += gop->size;
        blocks += MarkGOP(gop, refs);
        if (gop->firstBlock >= 0)
            firstBlock = gop->firstBlock;
        pre.firstGop = gop->id;
        // Whole GOPs are marked, so the budget may be passed: with a budget of 100 and sizes 40,
        // 50 and 30 going back, all three are marked, 120 in total.
        if (bytes >= pre.byteBudget)
            break;
        GOPBlock* older = gop->previous;
        if (older == current_ || older->streamId != alarmGop->streamId)
            break;
        gop = older;
    }
    pre.lastGop = alarmGop->id;
    pre.bytesMarked = int32_t(bytes);
    pre.blocksMarked = blocks;
    pre.firstBlock = firstBlock;
    pre.lastBlock = alarmGop->lastBlock;
    if (blocks > 0 && firstBlock >= 0 && alarmGop->lastBlock >= 0)
        pre.ready = 1;
    else
        pre.state = 0; // nothing to send
    if (afterWanted) {
        request.phase = kMarkAfter;
        // One tick past the end of current_, so FindGOP cannot return that GOP again and it is not
        // marked for both parts.
        after.startTick = current_->endTick + 1;
    } else {
        request.phase = kMarkingDone;
    }
}

// Adds each GOP as it closes until the budget is met; progress between calls is kept in the
// request. With a budget of 100 and GOPs of 60, the first call leaves the phase unchanged and the
// second reaches 120 and finishes. force ends the part with whatever it has.
void PreRecord::MarkAfterPart(bool force, int refs)
{
    using namespace alarm_video;
    tag_Alarm_Video_Buffer& request = *request_;
    tag_Alarm_Video_Buffer_Element& after = request.elements[kAfterPart];
    const bool nothingMarked = after.firstGop == 0u;
    const bool currentEmpty = current_->firstBlock < 0;
    auto finish = [&] {
        request.phase = kMarkingDone;
        if (after.blocksMarked > 0 && after.firstBlock >= 0 && after.lastBlock >= 0)
            after.ready = 1;
        else
            after.state = 0;
    };

    if (force) {
        if (nothingMarked && currentEmpty) {
            after.state = 0;
            request.phase = kMarkingDone;
            return;
        }
        if (!currentEmpty)
            MarkInto(after, current_, refs);
        finish();
        return;
    }

    if (nothingMarked) {
        const unsigned start = after.startTick;
        if (tickAfter(start, current_->endTick))
            return;
        GOPBlock* gop = FindGOP(start);
        if (gop == nullptr) {
            request.phase = kMarkingDone;
            after.state = 0;
            return;
        }
        // Catches up on GOPs that closed before this call, up to but not including current_, which
        // is added below.
        for (size_t steps = 0; gop != current_ && steps < descriptors_.size(); ++steps) {
            MarkInto(after, gop, refs);
            if (after.bytesMarked >= after.byteBudget)
                break;
            gop = gop->next;
        }
    }
    if (after.bytesMarked < after.byteBudget)
        MarkInto(after, current_, refs);
    if (after.bytesMarked >= after.byteBudget)
        finish();
}
