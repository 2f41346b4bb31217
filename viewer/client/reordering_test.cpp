/*
 * Feeds sequence numbers into CReorderingBuffer and checks what comes out, in which order, with
 * which loss marks, and how many packets are refused. The first test runs a table of arrivals with
 * made-up clock values, so nothing sleeps; the second stores without taking, to reach the packet
 * limit and the byte limit.
 */
#include "reordering_buffer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Packets arrive at time 0, each followed by taking what is complete; then
// at drainAtMs what has waited long enough is taken too.
struct Case {
    const char* name;
    std::vector<uint16_t> arrivals;
    uint32_t drainAtMs;
    std::vector<std::pair<uint16_t, bool>> delivered; // sequence, loss preceded
    size_t refused;
};

// Each packet is released once noted; otherwise NextCompletedPacket would return the same head for
// ever.
std::vector<std::pair<uint16_t, bool>> drain(CReorderingBuffer& buffer, uint32_t nowMs)
{
    std::vector<std::pair<uint16_t, bool>> out;
    bool loss = false;
    while (CBufferedPacket* p = buffer.NextCompletedPacket(loss, nowMs)) {
        out.emplace_back(p->sequence, loss);
        buffer.ReleaseUsedPacket();
    }
    return out;
}

TEST(ReorderingBuffer, PutsPacketsInOrderAndWaitsForAGapOnlyUpToTheThreshold)
{
    const Case cases[] = {
        {"in order", {1, 2, 3}, 0, {{1, false}, {2, false}, {3, false}}, 0},
        {"swapped pair", {1, 2, 4, 3}, 0, {{1, false}, {2, false}, {3, false}, {4, false}}, 0},
        {"duplicate refused", {1, 3, 3, 2}, 0, {{1, false}, {2, false}, {3, false}}, 1},
        {"late refused", {9, 10, 8}, 0, {{9, false}, {10, false}}, 1},
        {"gap waited for", {1, 3}, 999, {{1, false}}, 0},
        {"gap given up", {1, 3, 4}, 1001, {{1, false}, {3, true}, {4, false}}, 0},
        {"far behind is a restart", {10, 11, 60000}, 1001, {{10, false}, {11, false}, {60000, true}}, 0},
        {"wrap-around", {65534, 0, 65535, 1}, 0, {{65534, false}, {65535, false}, {0, false}, {1, false}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CReorderingBuffer buffer;
        // The threshold is 1000 ms. With 3 waiting for 2, 999 ms is not past it and 1001 ms is; 4
        // then follows 3 without a loss mark.
        buffer.SetThresholdTime(1000000);
        std::vector<std::pair<uint16_t, bool>> delivered;
        size_t refused = 0;
        for (uint16_t s : c.arrivals) {
            std::unique_ptr<CBufferedPacket> p = buffer.FreePacket();
            p->sequence = s;
            p->receivedMs = 0;
            p->data.assign(20, 0);
            refused += buffer.StorePacket(std::move(p)) ? 0 : 1;
            for (auto& d : drain(buffer, 0))
                delivered.push_back(d);
        }
        for (auto& d : drain(buffer, c.drainAtMs))
            delivered.push_back(d);
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(refused, c.refused);
    }
}

TEST(ReorderingBuffer, QueueBehindAGapIsBounded)
{
    CReorderingBuffer buffer;
    size_t stored = 0;
    for (uint32_t s = 0; s < CReorderingBuffer::kMaxQueuedPackets + 10; ++s) {
        std::unique_ptr<CBufferedPacket> p(new CBufferedPacket);
        p->sequence = uint16_t(s + 2); // 0 and 1 never come
        p->data.assign(100, 0);
        // At 100 bytes each, 1024 packets take 102400 bytes, far below the byte limit, so the
        // packet limit refuses the last ten.
        stored += buffer.StorePacket(std::move(p)) ? 1 : 0;
    }
    EXPECT_EQ(stored, CReorderingBuffer::kMaxQueuedPackets);

    CReorderingBuffer bytes;
    stored = 0;
    for (uint16_t s = 2; s < 200; ++s) {
        std::unique_ptr<CBufferedPacket> p(new CBufferedPacket);
        p->sequence = s;
        p->data.assign(65535, 0);
        stored += bytes.StorePacket(std::move(p)) ? 1 : 0;
    }
    // 64 packets take 4194240 of the 4194304 bytes allowed, so the 65th is refused, long before
    // the packet limit is reached.
    EXPECT_EQ(stored, CReorderingBuffer::kMaxQueuedBytes / 65535);
}

} // namespace
