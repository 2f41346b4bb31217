#pragma once
// RTP packets put back into sequence-number order, with a bounded wait for
// a missing one.
#include <cstdint>
#include <memory>
#include <vector>

struct CBufferedPacket {
    static constexpr size_t kMaxSize = 80000;

    std::vector<uint8_t> data; // the whole RTP packet
    size_t head = 0;           // first unused payload byte
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    bool marker = false;
    uint32_t receivedMs = 0; // tick count when it was read
    bool headerProcessed = false;
    std::unique_ptr<CBufferedPacket> next;

    size_t Remaining() const { return data.size() - head; }
};

// a is before b in RFC 3550's 16-bit wrap-around order.
inline bool SequenceBefore(uint16_t a, uint16_t b)
{
    uint16_t d = uint16_t(b - a);
    return d >= 1 && d <= 32767;
}

class CReorderingBuffer {
public:
    // Bounds on what may wait for a gap: a stream that sends faster than the
    // gap is waited for drops packets instead of growing without end.
    static constexpr size_t kMaxQueuedPackets = 1024;
    static constexpr size_t kMaxQueuedBytes = 4u << 20;

    CReorderingBuffer();

    // A packet to fill: the reusable one when nothing is queued.
    std::unique_ptr<CBufferedPacket> FreePacket();
    // False (the packet is handed back for reuse) when it is late, a
    // duplicate, or the queue is full.
    bool StorePacket(std::unique_ptr<CBufferedPacket> packet);
    // The head when it is the next expected one, or when it has waited more
    // than the threshold (then lossPreceded is set); null otherwise.
    CBufferedPacket* NextCompletedPacket(bool& lossPreceded, uint32_t nowMs);
    void ReleaseUsedPacket();
    // Puts a packet that was not stored back for reuse.
    void Recycle(std::unique_ptr<CBufferedPacket> packet);

    void SetThresholdTime(unsigned microseconds) { thresholdUs_ = microseconds; }
    size_t QueuedPackets() const { return count_; }

private:
    std::unique_ptr<CBufferedPacket> head_;
    std::unique_ptr<CBufferedPacket> saved_;
    unsigned thresholdUs_ = 100000;
    uint16_t nextExpected_ = 0;
    bool haveSeenFirst_ = false;
    size_t count_ = 0;
    size_t bytes_ = 0;
};
