#pragma once
// The pre-alarm store: a thread that copies every frame of the video ring into
// the 2048-byte blocks of segment 1234, grouped into GOPs (an MPEG-4 key frame
// and the frames up to the next one, or ten MJPEG pictures), and that marks
// the GOPs of an alarm clip requested in segment 1242 by raising their blocks'
// reference counts. clipsend reads the marked blocks and lowers the counts; a
// block goes back to the free stack once its count is 0 and its GOP released.

#include "alarm_records.h"
#include "prealarm_layout.h"
#include "thread.h"

#include <cstdint>
#include <memory>
#include <vector>

class FrameRing;

class PreRecord : public Thread {
public:
    // Reads the ring of streamId (0xE0: the video ring, which also carries MJPEG).
    explicit PreRecord(uint8_t streamId);
    ~PreRecord() override;

    // Attaches 1234 and 1242, opens set 1309 and the ring; then InitialStore.
    // 1, or -1 when one of them is missing.
    int Initial();
    // Zeroes the entries, initialises their locks, fills the free stack (block 0
    // first) and creates the two empty descriptors. The areas are not owned.
    void InitialStore(void* storeSegment, tag_Alarm_Video_Buffer* request);

    // One ring entry: its PES packet, picture code and the tick of the pass.
    // Runs the steps of one pass after the ring semaphore was taken.
    void HandleFrame(const uint8_t* pes, uint32_t length, uint8_t pictureCode, unsigned now);
    // Frees listed blocks whose count has fallen to 0; runs a pending forced
    // marking. The first step of every pass.
    void BeginPass();

    // For tests and the benchmark.
    int freeBlocks() const { return freeCount_; }
    int listedBlocks() const { return listedCount_; }

protected:
    int Execute(void* arg) override;

private:
    struct GOPBlock;

    int StoreFrame(const uint8_t* pes, uint32_t length, int* first, int* last);
    bool CheckSpace(uint32_t length) const;
    bool CheckFreeTableSpace(uint32_t length) const;
    int getFreeBlockIndex();
    void pushFree(int block);
    bool ReleaseNextGOP();
    void RecycleGOPBlock(GOPBlock* gop);
    int MarkGOP(GOPBlock* gop, int refs);
    void RecycleRefAllocTable();
    void MarkAllocTable(bool force);
    void MarkPreAlarmPart(int refs);
    void MarkAfterPart(bool force, int refs);
    void MarkInto(tag_Alarm_Video_Buffer_Element& element, GOPBlock* gop, int refs);
    GOPBlock* FindGOP(unsigned tick) const;
    void OpenGOP(unsigned gopTick, uint8_t streamId);
    GOPBlock* NewDescriptor();
    // Visits the blocks of a GOP from its first to its last along the links;
    // false (after a log line) when the chain is broken or loops.
    template <typename Visit>
    bool ForEachGopBlock(const GOPBlock* gop, Visit visit);

    uint8_t streamId_;
    FrameRing* ring_ = nullptr;
    void* segment_ = nullptr; // attached by Initial (detached by the destructor)
    void* requestSegment_ = nullptr;
    int preAlarmSemId_ = -1;
    tag_AllocTable* entries_ = nullptr;
    char* blocks_ = nullptr;
    tag_Alarm_Video_Buffer* request_ = nullptr;

    std::vector<uint16_t> freeStack_;
    int freeCount_ = 0;
    std::vector<uint16_t> listed_;
    int listedCount_ = 0;
    int lastWritten_ = -1;

    std::vector<std::unique_ptr<GOPBlock>> descriptors_; // id = index + 1
    GOPBlock* anchor_ = nullptr;
    GOPBlock* tail_ = nullptr;
    GOPBlock* current_ = nullptr;
    GOPBlock* oldest_ = nullptr;

    // State of the pass loop.
    int previousStream_ = -1;
    bool waitingForKey_ = true;
    bool markPending_ = false;
    int frameCounter_ = 0;
    unsigned writtenSinceWrap_ = 0;
    bool gopOpenedEmpty_ = false;
    unsigned gopTick_ = 0;
};
