/*
 * Keeps packets in a singly linked list sorted by sequence number, each owning the next. A reader
 * fills a packet from FreePacket and gives it to StorePacket; a consumer calls
 * NextCompletedPacket, uses the head, then calls ReleaseUsedPacket. One spare packet of full
 * capacity goes round, so an in-order stream needs no new allocation.
 */
#include "reordering_buffer.h"

namespace {

constexpr uint16_t kLateWindow = 100;

} // namespace

CReorderingBuffer::CReorderingBuffer() : saved_(new CBufferedPacket)
{
    saved_->data.reserve(CBufferedPacket::kMaxSize);
}

std::unique_ptr<CBufferedPacket> CReorderingBuffer::FreePacket()
{
    if (head_ == nullptr && saved_ != nullptr)
        return std::move(saved_);
    return std::unique_ptr<CBufferedPacket>(new CBufferedPacket);
}

void CReorderingBuffer::Recycle(std::unique_ptr<CBufferedPacket> packet)
{
    if (saved_ == nullptr && packet->data.capacity() >= CBufferedPacket::kMaxSize) {
        packet->next.reset();
        saved_ = std::move(packet);
    }
}

bool CReorderingBuffer::StorePacket(std::unique_ptr<CBufferedPacket> packet)
{
    const uint16_t s = packet->sequence;
    if (!haveSeenFirst_) {
        nextExpected_ = s;
        haveSeenFirst_ = true;
    }
    // Late means 1 to 99 behind: with 11 expected, 8 is refused, but 60000, 5547 behind, is queued
    // as a restart.
    bool late = SequenceBefore(s, nextExpected_) && SequenceBefore(nextExpected_, uint16_t(s + kLateWindow));
    if (late || count_ >= kMaxQueuedPackets || bytes_ + packet->data.size() > kMaxQueuedBytes) {
        Recycle(std::move(packet));
        return false;
    }
    std::unique_ptr<CBufferedPacket>* at = &head_;
    while (*at != nullptr && !SequenceBefore(s, (*at)->sequence)) {
        if ((*at)->sequence == s) {
            Recycle(std::move(packet));
            return false;
        }
        at = &(*at)->next;
    }
    packet->next = std::move(*at);
    *at = std::move(packet);
    ++count_;
    bytes_ += (*at)->data.size();
    return true;
}

CBufferedPacket* CReorderingBuffer::NextCompletedPacket(bool& lossPreceded, uint32_t nowMs)
{
    lossPreceded = false;
    if (head_ == nullptr)
        return nullptr;
    if (head_->sequence == nextExpected_)
        return head_.get();
    // Unsigned subtraction survives a tick wrap, and 64 bits keep the product from overflowing.
    if (uint64_t(uint32_t(nowMs - head_->receivedMs)) * 1000 > thresholdUs_) {
        nextExpected_ = head_->sequence;
        lossPreceded = true;
        return head_.get();
    }
    return nullptr;
}

void CReorderingBuffer::ReleaseUsedPacket()
{
    if (head_ == nullptr)
        return;
    // NextCompletedPacket must have returned this head, so that nextExpected_ equals its sequence.
    ++nextExpected_;
    std::unique_ptr<CBufferedPacket> used = std::move(head_);
    head_ = std::move(used->next);
    --count_;
    bytes_ -= used->data.size();
    used->headerProcessed = false;
    used->head = 0;
    Recycle(std::move(used));
}
