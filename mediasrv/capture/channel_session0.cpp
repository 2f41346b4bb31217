/*
 * Connects the codec device to the shared rings, one frame per pass. Initial attaches the segments
 * and semaphores and starts the capture thread last, because Execute uses them without checking
 * again. A pass takes the codec lock, fetches the 8-byte record, and either skips the frame on its
 * length or lets storeFrame or storeSnapshot read it straight into the current slot of a ring. The
 * write position moves on when the slot is completed, so a frame dropped before that leaves its
 * slot to the next one. Settings, I/O status and motion windows are read in place, so later frames
 * pick up their changes.
 */
#include "channel_session0.h"

#include "codec_frame_source.h"
#include "ipc_layout.h"
#include "store_view.h"
#include "sysv_ipc.h"
#include "tick_clock.h"

#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace capture;

// The private area carries bytes 10 to 21 of each motion window as they stand.
static_assert(motion::kWindowStateOffset == 10);

namespace {

// The highest nice priority on Linux.
constexpr int kCapturePriority = -20;
// Limits of the waits inside one frame pass. The codec lock is held across
// the frame wait and the ring waits, so each of them is bounded; ctlhub gets
// the lock between two passes.
constexpr int kCodecLockWaitMs = 200;
constexpr int kFrameWaitMs = 200;
// With the frame wait, this bounds the waits under the codec lock to about 200 + 500 = 700 ms per
// pass.
constexpr int kRingWaitMs = 500;
constexpr int kFailurePauseUs = 10000;

// Skip rules on the chip's length, before the frame is read.
constexpr uint32_t kMaxChipLength = 132096; // this and more: not stored (MPEG-4: kMpeg4Reserve)
constexpr uint32_t kMpeg4Reserve = 200;     // MPEG-4 frames keep this much of the entry free

// A setting that is absent from the store is a null pointer and matches nothing.
bool valueIs(const char* value, const char* expected) { return value && std::strcmp(value, expected) == 0; }

} // namespace

// A source passed in stays the caller's and must outlive this object, because the thread and the
// destructor both use it. Without one, the object creates and owns a CodecFrameSource.
ChannelSession0::ChannelSession0(const char* device, unsigned chip, FrameSource* source)
    : device_(new char[std::strlen(device) + 1]),
      chip_(chip),
      source_(source)
{
    std::strcpy(device_.get(), device);
    if (!source_) {
        ownSource_.reset(new CodecFrameSource());
        source_ = ownSource_.get();
    }
}

ChannelSession0::~ChannelSession0()
{
    // The thread uses the segments, the rings and the source, so it has to end before they are
    // released.
    Stop();
    if (motionStarted_)
        motion_.Stop();
    if (motionSegment_)
        RemoveShm(motionSegment_);
    if (ioStatus_)
        RemoveShm(ioStatus_);
    // Execute closes the source and clears the flag on its way out. The flag is still set here
    // when Initial opened the device but the capture thread did not run.
    if (deviceOpen_)
        source_->close();
}

uint32_t ChannelSession0::getStreamIndex(unsigned id) const
{
    // The modulo keeps a larger id inside the table: 0x1E0 reads the slot of 0xE0. A result of 0
    // can mean no ring or a ring that is still at its start.
    const FrameRing* ring = streams_[id % kStreamTableSize].ring;
    return ring ? ring->sequence() : 0;
}

unsigned ChannelSession0::getStreamPosition(unsigned id) const
{
    const FrameRing* ring = streams_[id % kStreamTableSize].ring;
    return ring ? ring->writeIndex() : 0;
}

// Keeps pointers to the live values, not copies. Entries with a null default may stay null, so
// users of the settings must cope with that.
void ChannelSession0::bindSettings()
{
    settings_.quality = store_view::liveValue("video", "quality", "1");
    settings_.size = store_view::liveValue("video", "size", "0");
    settings_.modulation = store_view::liveValue("video", "modulation", nullptr);
    settings_.actualModulation = store_view::liveValue("video", "actualmodulation", nullptr);
    settings_.isEncodeStart = store_view::liveValue("additional", "isencodestart", nullptr);
    const char* events[3] = {"vmd01_01", "vmd01_02", "vmd01_03"};
    for (int n = 0; n < 3; ++n)
        settings_.motionEvents[n] = store_view::liveValue("event", events[n], nullptr);
}

// A failure returns at once and leaves what was already acquired to the members and the
// destructor. The order matters: rings and motion data must be ready before the threads that use
// them start.
int ChannelSession0::Initial()
{
    if (source_->open(device_.get()) != 1) {
        printf("OpenError %s~~~~\n", device_.get());
        return -1;
    }
    deviceOpen_ = true;
    if (!settingsSet_)
        bindSettings();
    for (auto& s : streams_)
        s = tag_FrameBufferPtr{};

    // Video ring: MPEG-4 and MJPEG share it.
    void* segment = nullptr;
    int rc = attachSegment(ipc::kVideoRingKey, ipc::kVideoRingSize, &segment);
    if (rc != 1) {
        printf(rc == -1 ? "[ChannelSession0::Initial] ShareMEmory Open Error--1\n"
                        : "[ChannelSession0::Initial] ShareMEmory Get Error--1\n");
        return -1;
    }
    int semId = OpenSem(ipc::kVideoRingSemKey, int(media::kRingEntryCount));
    videoRing_.reset(new FrameRing(segment, semId, media::kVideoMaxFrameSize));
    // The ring takes over the attachment before the semaphore id is checked, so the error return
    // below has no segment to detach itself.
    videoRing_->adoptAttachment();
    if (semId == -1 || videoRing_->resetForWriter() != 1) {
        printf("[ChannelSession0::Initial] Semaphore Open Error--1\n");
        return -1;
    }
    // Both ids point at the same ring, so MPEG-4 and MJPEG frames share one write index and one
    // sequence counter.
    streams_[media::kStreamMpeg4] = {videoRing_.get(), semId, media::kStreamTypeMpeg4};
    streams_[media::kStreamMjpeg] = {videoRing_.get(), semId, media::kStreamTypeMjpeg};

    rc = attachSegment(ipc::kAudioRingKey, ipc::kAudioRingSize, &segment);
    if (rc != 1) {
        printf(rc == -1 ? "[ChannelSession0::Initial] ShareMemory Open Error--2\n"
                        : "[ChannelSession0::Initial] ShareMEmory Get Error--2\n");
        return -1;
    }
    semId = OpenSem(ipc::kAudioRingSemKey, int(media::kRingEntryCount));
    audioRing_.reset(new FrameRing(segment, semId, media::kAudioMaxFrameSize));
    audioRing_->adoptAttachment();
    if (semId == -1 || audioRing_->resetForWriter() != 1) {
        printf("[ChannelSession0::Initial] ShareMEmory Open Error--2\n");
        return -1;
    }
    streams_[media::kStreamAudio] = {audioRing_.get(), semId, media::kStreamTypeAudio};

    // Motion-mask thread.
    void* mask = nullptr;
    if (attachSegment(ipc::kMotionMaskKey, ipc::kMotionMaskSize, &mask) != 1) {
        printf("[ChannelSession0::Initial] Motion Mask Share Memory Error\n");
        return -1;
    }
    // Stored in the member at once, so the destructor can release the segment if a later step
    // fails.
    motionSegment_ = static_cast<uint8_t*>(mask);
    motion_.initMotionBlock(motionSegment_);
    for (int n = 0; n < 3; ++n)
        motion_.setEventPtr(n, settings_.motionEvents[n]);
    if (motion_.initSem(2, ipc::kMotionMaskSemKey) != 1) {
        printf("[ChannelSession0::Initial] Motion Mask Semaphore Error\n");
        return -1;
    }
    // The motion object reads this buffer, which storeFrame fills through prepareEntry. The
    // pointer is set before the motion thread starts.
    motion_.setMotionBlock(reinterpret_cast<char*>(motionInput_));
    if (motion_.Start(nullptr) != 0)
        return -1;
    motionStarted_ = true;

    // Snapshot ring (not cleared: its newest index stays as ctlhub left it),
    // codec lock, I/O status.
    rc = attachSegment(ipc::kSnapshotRingKey, ipc::kSnapshotRingSize, &segment);
    if (rc != 1) {
        printf(rc == -1 ? "SnapShot Buffer Share Memory Get Error--1!!\n"
                        : "SnapShot Buffer Share Memory Get Error--2!!\n");
        return -1;
    }
    codecLockSem_ = OpenSem(ipc::kCodecLockSemKey, 1);
    if (codecLockSem_ == -1) {
        printf("Sem Error!!\n");
        // No member holds the snapshot segment yet, so this error path releases it by hand.
        RemoveShm(segment);
        return -1;
    }
    semId = OpenSem(ipc::kSnapshotRingSemKey, int(media::kSnapshotCount));
    snapshots_.reset(new SnapshotRing(segment, semId));
    snapshots_->adoptAttachment();
    // Only a negative result is fatal. If the wait merely runs out, startup goes on and
    // storeSnapshot tries again to claim an element.
    if (semId == -1 || snapshots_->beginWriting(kRingWaitMs) < 0) {
        printf("fSnapshotSemID Error!!\n");
        return -1;
    }
    void* io = nullptr;
    if (attachSegment(ipc::kIOStatusKey, ipc::kIOStatusSize, &io) != 1) {
        printf("IO Status Share Buffer Get Error!!\n");
        return -1;
    }
    ioStatus_ = static_cast<tag_IOStatus*>(io);

    return Start(nullptr) == 0 ? 1 : -1;
}

void ChannelSession0::stop()
{
    printf("ChannelSession0 Stopping..\n");
    Stop();
    printf("ChannelSession0 Stopped..\n");
}

int ChannelSession0::Execute(void*)
{
    // Retries in slices of 200 ms, so a stop request is noticed even while another process keeps
    // the lock. In that case the encoder is not restarted and the code below goes straight to
    // shutdown.
    while (!StopRequested()) {
        if (takeSemaphore(codecLockSem_, 0, kCodecLockWaitMs) == 1) {
            source_->restartEncoder();
            V_Sem(codecLockSem_, 0);
            break;
        }
    }
    printf("ChannelSession0::Execute   PID=%d------------\n", int(getpid()));
    // Linux applies the nice value to the given thread id, so the process's other threads keep
    // theirs. The result is ignored, and capture runs on without the priority if the call is
    // refused.
    setpriority(PRIO_PROCESS, unsigned(syscall(SYS_gettid)), kCapturePriority);

    while (!StopRequested())
        capturePass();

    // The wait is bounded so that shutdown cannot hang on the lock. The semaphore is raised only
    // if it was taken, since an extra V would let two holders in later.
    bool locked = takeSemaphore(codecLockSem_, 0, kCodecLockWaitMs) == 1;
    source_->stopEncoder();
    if (locked)
        V_Sem(codecLockSem_, 0);
    source_->close();
    deviceOpen_ = false;
    return 0;
}

void ChannelSession0::capturePass()
{
    int rc = takeSemaphore(codecLockSem_, 0, kCodecLockWaitMs);
    if (rc != 1) {
        // A timeout has already used up its 200 ms, but an error may return at once. The pause
        // keeps Execute from spinning on it.
        if (rc < 0)
            usleep(kFailurePauseUs);
        return;
    }
    // Taken before the frame wait, so a snapshot's time can precede its arrival by up to 200 ms.
    timeval passTime{};
    gettimeofday(&passTime, nullptr);
    uint8_t raw[kChipFrameRecordSize];
    rc = source_->nextFrame(raw, kFrameWaitMs);
    if (rc == 1) {
        ChipRecord record = parseChipRecord(raw);
        if (!acceptLength(record))
            source_->skipFrame();
        else if (record.streamId == media::kStreamSnapshot)
            storeSnapshot(record, passTime);
        else
            storeFrame(record);
    }
    // Released before the failure pause below, so the lock is not held while sleeping.
    V_Sem(codecLockSem_, 0);
    if (rc < 0)
        usleep(kFailurePauseUs);
}

// Decides from the record alone, before any frame bytes are read. Snapshots are tested first
// because Initial gives them no ring in the stream table. An id without a ring is refused
// silently, while an oversized frame is reported.
bool ChannelSession0::acceptLength(const ChipRecord& record)
{
    bool fits;
    if (record.streamId == media::kStreamSnapshot) {
        fits = record.length <= kMaxSnapshotLength;
    } else {
        const FrameRing* ring = streams_[record.streamId].ring;
        if (!ring)
            return false;
        // The ring limit holds for each stream, and a second limit depends on the type. Lengths go
        // in steps of 32: MJPEG passes at 132,064 and fails at 132,096, while MPEG-4 is bound by
        // the reserve and still passes at 132,896.
        fits = record.length <= maxLengthForRing(ring->maxFrameSize()) &&
            (record.streamId == media::kStreamMpeg4 ? record.length <= ring->maxFrameSize() - kMpeg4Reserve
                                                    : record.length < kMaxChipLength);
    }
    if (!fits)
        printf("[ChannelSession0::Execute] stream %02X frame of %u bytes dropped: too large\n", record.streamId,
               record.length);
    return fits;
}

void ChannelSession0::storeSnapshot(const ChipRecord& record, const timeval& passTime)
{
    // Claims an element if none is held, without waiting. If readers still have it, the snapshot
    // is skipped so that the other streams are not delayed.
    if (!snapshots_->writing() && snapshots_->beginWriting(0) != 1) {
        source_->skipFrame();
        return;
    }
    unsigned k = snapshots_->writerElement();
    tag_SnapShot_Element* element = snapshots_->element(k);
    if (source_->readFrame(element->picture, sizeof element->picture) != 0)
        return;
    // The record is parsed again from the stored bytes. A different length is printed, but the
    // snapshot is kept.
    ChipRecord stored = parseChipRecord(element->picture);
    if (stored.length != record.length)
        printf("Size Error--1...--%d %02X   %d    %d\n", int(record.length), record.streamId, int(stored.length),
               int(k));
    element->seconds = uint32_t(passTime.tv_sec);
    element->microseconds = uint32_t(passTime.tv_usec);
    element->tick = GetTicksSinceBoot();
    element->valid = 1;
    if (snapshots_->completeElement(kRingWaitMs) != 1)
        printf("[ChannelSession0::Execute] snapshot dropped: element %u still read\n", (k + 1) % media::kSnapshotCount);
}

// Works in the entry at the write index, which advances only in completeEntry. Each earlier return
// therefore leaves the same entry for the next frame.
void ChannelSession0::storeFrame(const ChipRecord& record)
{
    const tag_FrameBufferPtr& stream = streams_[record.streamId];
    FrameRing* ring = stream.ring;
    const unsigned w = ring->writeIndex();
    uint8_t* payload = ring->payload(w);
    // Reading starts at an offset, which leaves room in front for prepareEntry to build a longer
    // header. The room passed is reduced by the same amount.
    if (source_->readFrame(payload + kReadOffset, ring->maxFrameSize() - kReadOffset) != 0)
        return;
    ChipRecord stored = parseChipRecord(payload + kReadOffset);
    if (stored.length != record.length)
        printf("Size Error--...--%d %02X   %d    %d\n", int(record.length), record.streamId, int(stored.length),
               int(w));

    tag_FrameEntry* entry = ring->entry(w);
    bool motionArrived = false;
    FrameVerdict verdict = prepareEntry(entry, payload, record, stream.streamType, motionInput_, &motionArrived);
    if (verdict != FrameVerdict::Stored) {
        printf("[ChannelSession0::Execute] stream %02X frame of %u bytes dropped: %s\n", record.streamId, record.length,
               verdictText(verdict));
        return;
    }
    entry->tick = GetTicksSinceBoot();
    if (valueIs(settings_.quality, "2"))
        usleep(1);

    // The packet's start depends on the stream: the tests find it at 0 for MPEG-4 and at 82 for
    // audio.
    uint8_t* pes = payload + uint16_t(entry->payloadOffset);
    if (entry->frameKind == media::kFrameKindVideo)
        fillPrivateArea(pes, motionArrived);
    // Must follow fillPrivateArea, because it copies the finished header into the picture. In the
    // other order the copy would lack the time, windows and I/O status.
    if (media::isJpegStream(record.streamId))
        copyHeaderIntoJpeg(pes, entry->length);

    if (ring->completeEntry(kRingWaitMs) != 1) {
        printf("[ChannelSession0::Execute] stream %02X frame dropped: entry %u still read\n", record.streamId,
               ring->next(w));
        return;
    }
    // Written straight into the store value, and only once a frame has been completed in its ring.
    // Snapshots do not set it.
    if (settings_.isEncodeStart)
        settings_.isEncodeStart[0] = '1';
}

void ChannelSession0::fillPrivateArea(uint8_t* pes, bool motionArrived)
{
    PrivateAreaSource source;
    gettimeofday(&source.now, nullptr);
    source.standardSize = standardSizeByte(settings_.modulation, settings_.actualModulation, settings_.size);
    // Fresh motion data is evaluated before the windows are read below. Without it, the windows
    // keep their earlier state.
    if (motionArrived)
        motion_.CheckMotionBlock();
    for (int n = 0; n < 3; ++n)
        source.windows[n] = static_cast<const tag_MotionWindowState*>(motion_.getMotionEventBlock(n));
    source.ioStatus = ioStatus_;
    // The qualifier is needed: inside the class the plain name finds this member function and
    // hides the one in the namespace.
    capture::fillPrivateArea(pes, source);
}
