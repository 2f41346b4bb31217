/*
 * Turns RTP packets into whole frames for one sink request at a time. After GetNextFrame, the read
 * handler leads through NetworkRead to PacketArrived, which checks the header and stores the
 * packet for reordering; DoDelivery then copies payloads in order into the sink's buffer until a
 * frame is complete and AfterGetting hands it over. Each request serves one frame, so the sink
 * asks again for the next. The state shared along this path has no lock, so the calls belong on
 * one thread.
 */
#include "rtp_source.h"

#include "stream_manager.h"

#include <cstring>

namespace {

constexpr size_t kRtpHeaderSize = 12;

} // namespace

bool CFramedSource::GetNextFrame(uint8_t* to, unsigned maxSize, AfterGettingFunc afterGetting, void* clientData)
{
    if (awaitingData_)
        return false;
    to_ = to;
    maxSize_ = maxSize;
    truncatedBytes_ = 0;
    afterGetting_ = afterGetting;
    afterGettingData_ = clientData;
    awaitingData_ = true;
    DoGetNextFrame();
    return true;
}

void CFramedSource::StopGettingFrames()
{
    awaitingData_ = false;
    DoStopGettingFrames();
}

void CFramedSource::AfterGetting(uint32_t rtpTimestamp, uint8_t payloadType)
{
    // Cleared before the callback, so that the sink can call GetNextFrame from inside it.
    awaitingData_ = false;
    if (afterGetting_ != nullptr)
        afterGetting_(afterGettingData_, frameSize_, truncatedBytes_, rtpTimestamp, stamps_, payloadType);
}

CMultiFramedRtpSource::CMultiFramedRtpSource(CUsageEnvironment& env, CGroupSocket& socket, uint8_t payloadFormat,
                                             unsigned frequency, CStreamManager& manager)
    : CRtpSource(env, socket, payloadFormat, frequency),
      manager_(manager),
      readBuffer_(CBufferedPacket::kMaxSize)
{
}

CMultiFramedRtpSource::~CMultiFramedRtpSource() { interface_.StopNetworkReading(); }

void CMultiFramedRtpSource::DoGetNextFrame()
{
    if (!readingStarted_) {
        // Opens the way through NAT and firewalls for the device's UDP packets;
        // a multicast group is never sent to.
        CGroupSocket& socket = interface_.GroupSocket();
        if (!manager_.TcpFlag() && socket.HasDestination() && !IsMulticastAddress(socket.DestinationAddress()))
            interface_.SendPacket("\r\n\r\n", 4);
        interface_.StartNetworkReading(NetworkReadHandler, manager_.Signals());
        readingStarted_ = true;
    }
    // The start of the buffer is kept because to_ moves with each fragment; DoDelivery goes back
    // to it after a loss.
    savedTo_ = to_;
    savedMaxSize_ = maxSize_;
    frameSize_ = 0;
    needDelivery_ = true;
    // Packets already queued may complete a frame here, so the callback can run before
    // GetNextFrame returns.
    DoDelivery(TickCountMs());
}

void CMultiFramedRtpSource::DoStopGettingFrames()
{
    interface_.StopNetworkReading();
    readingStarted_ = false;
    needDelivery_ = false;
}

void CRtpSource::NetworkReadHandler(void* source, int) { static_cast<CRtpSource*>(source)->NetworkRead(); }

void CMultiFramedRtpSource::NetworkRead()
{
    size_t n = 0;
    if (interface_.HandleRead(readBuffer_.data(), readBuffer_.size(), n))
        PacketArrived(readBuffer_.data(), n, TickCountMs());
}

void CMultiFramedRtpSource::PacketArrived(const uint8_t* data, size_t size, uint32_t nowMs)
{
    if (size < kRtpHeaderSize || size > CBufferedPacket::kMaxSize)
        return;
    const uint32_t word = loadBe32(data);
    const uint8_t payloadType = uint8_t(word >> 16 & 0x7F);
    const uint32_t timestamp = loadBe32(data + 4);
    // The flag makes this catch one packet per setting, pairing the local tick with the RTP
    // timestamp. It comes before the version and format checks.
    if (payloadType == kPayloadMpeg4 && stamps_.videoFlag) {
        stamps_.videoTick = nowMs;
        stamps_.videoTimestamp = timestamp;
        stamps_.videoFlag = 0;
    } else if (payloadType == kPayloadPcmu && stamps_.audioFlag) {
        stamps_.audioTick = nowMs;
        stamps_.audioTimestamp = timestamp;
        stamps_.audioFlag = 0;
    }
    // Each contributing source adds 4 bytes: two make the header 12 + 8 = 20.
    size_t header = kRtpHeaderSize + 4 * (word >> 24 & 0x0F);
    if ((word >> 30) != 2 || header > size || payloadType != payloadFormat_)
        return;
    // A header extension and padding are not payload; a length that runs
    // past the packet drops it.
    if (word >> 28 & 1) {
        if (header + 4 > size)
            return;
        // The extension's length counts 32-bit words after its own 4 bytes: 3 adds 4 + 12 = 16.
        header += 4 + 4 * size_t(loadBe16(data + header + 2));
        if (header > size)
            return;
    }
    if (word >> 29 & 1) {
        // The last byte counts the padding including itself, so 0 is invalid.
        const size_t padding = data[size - 1];
        if (padding == 0 || header + padding > size)
            return;
        size -= padding;
    }
    std::unique_ptr<CBufferedPacket> packet = reordering_.FreePacket();
    packet->data.assign(data, data + size);
    packet->head = header;
    packet->payloadType = payloadType;
    packet->sequence = uint16_t(word);
    packet->timestamp = timestamp;
    packet->marker = (word >> 23 & 1) != 0;
    packet->receivedMs = nowMs;
    packet->headerProcessed = false;
    reordering_.StorePacket(std::move(packet));
    // Runs even when the packet was refused: an arrival is also what gets an overdue gap noticed.
    DoDelivery(nowMs);
}

void CMultiFramedRtpSource::DoDelivery(uint32_t nowMs)
{
    // A sink that asks for the next frame from inside the hand-over only
    // records its request; this loop serves it.
    if (delivering_)
        return;
    delivering_ = true;
    while (needDelivery_ && IsAwaitingData()) {
        bool lossPreceded = false;
        CBufferedPacket* packet = reordering_.NextCompletedPacket(lossPreceded, nowMs);
        if (packet == nullptr)
            break;
        needDelivery_ = false;
        if (!packet->headerProcessed) {
            size_t special = ProcessSpecialHeader(*packet, beginsFrame_, completesFrame_);
            // Held to what is left, or Remaining would wrap below zero.
            packet->head += special < packet->Remaining() ? special : packet->Remaining();
            packet->headerProcessed = true;
        }
        if (beginsFrame_) {
            // Say 11 of 10, 11, 12 is lost: 10 was copied, 12 sets lossInFragmentedFrame_ and is
            // dropped, and when 13 begins a frame the copied part of 10 is discarded by going back
            // to the buffer's start.
            if (lossPreceded || lossInFragmentedFrame_) {
                to_ = savedTo_;
                maxSize_ = savedMaxSize_;
                frameSize_ = 0;
            }
            lossInFragmentedFrame_ = false;
        } else if (lossPreceded) {
            lossInFragmentedFrame_ = true;
        }
        if (lossInFragmentedFrame_) {
            reordering_.ReleaseUsedPacket();
            needDelivery_ = true;
            continue;
        }
        const size_t payload = packet->Remaining();
        const size_t copied = payload < maxSize_ ? payload : maxSize_;
        std::memcpy(to_, packet->data.data() + packet->head, copied);
        truncatedBytes_ += unsigned(payload - copied);
        frameSize_ += unsigned(copied);
        // Taken out first, since ReleaseUsedPacket recycles or frees the packet.
        const uint32_t timestamp = packet->timestamp;
        const uint8_t payloadType = packet->payloadType;
        reordering_.ReleaseUsedPacket();
        // With 1000 bytes left, a 1400-byte payload gives 1000 copied and 400 truncated, and the
        // frame is handed over cut.
        if (completesFrame_ || truncatedBytes_ > 0) {
            // The rest of a cut frame is dropped, not taken for the next one.
            if (!completesFrame_)
                lossInFragmentedFrame_ = true;
            AfterGetting(timestamp, payloadType);
        } else {
            to_ += copied;
            maxSize_ -= unsigned(copied);
            needDelivery_ = true;
        }
    }
    delivering_ = false;
}

size_t CMpeg4VideoRtpSource::ProcessSpecialHeader(const CBufferedPacket& packet, bool& begins, bool& completes)
{
    const uint8_t* p = packet.data.data() + packet.head;
    // Only a packet opening with 00 00 01 begins a frame; the marker bit ends it. Returning 0
    // leaves all the payload to be copied.
    begins = packet.Remaining() >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1;
    completes = packet.marker;
    return 0;
}
