/*
 * Moves RTP packets between the network and a source, over a UDP group socket or as '$' frames
 * inside an RTSP connection. StartNetworkReading registers either the handler it is given or, for
 * TCP, one InterleavedReadHandler per socket, whose descriptor sits in a process-wide table. That
 * handler looks for a frame, leaves its socket and length with the channel's CRtpInterface through
 * SetNextTcpRead, and calls the source, which reads the payload by way of HandleRead. Lost
 * connections and replies are reported in the SignalRecord.
 */
#include "rtp_interface.h"

#include "rtp_source.h"

#include <cstring>
#include <map>

namespace {

constexpr int kByteTimeoutMs = 5000;
constexpr size_t kReplySearchLimit = 4096;

// One TCP socket carrying interleaved media: the interface of each channel.
struct CTcpStreamDescriptor {
    sock_t socket = kNoSocket;
    SignalRecord* signals = nullptr;
    CRtpInterface* channels[256] = {};
    bool registered = false;
};

// Descriptors by socket, shared by every session of the process.
std::mutex descriptorLock;
std::map<sock_t, CTcpStreamDescriptor*> descriptors;

enum class ByteRead { Ok, Closed, TimedOut };

// A negative count becomes TimedOut, which callers let pass; 0 becomes Closed, which they report
// as connectionLost.
ByteRead readByte(sock_t s, uint8_t& byte)
{
    long n = ReadSocket(s, &byte, 1, nullptr, kByteTimeoutMs);
    return n == 1 ? ByteRead::Ok : (n < 0 ? ByteRead::TimedOut : ByteRead::Closed);
}

// Reads one '$' frame's channel and length and lets the channel's source read it.
void readInterleavedFrame(CTcpStreamDescriptor& d)
{
    uint8_t channel = 0;
    ByteRead r = readByte(d.socket, channel);
    if (r != ByteRead::Ok) {
        if (r == ByteRead::Closed)
            d.signals->connectionLost = 1;
        return;
    }
    // The length is big-endian: 0x05 0xDC is 1500. A short read here leaves the position in the
    // stream unknown, so it counts as a lost connection.
    uint8_t length[2];
    if (ReadSocketExact(d.socket, length, 2, nullptr) != 2) {
        d.signals->connectionLost = 1;
        return;
    }
    CRtpInterface* target = d.channels[channel];
    if (target == nullptr) {
        // A channel nobody reads (the server's RTCP): skipped whole, so its
        // bytes are never taken for framing.
        if (!SkipSocketBytes(d.socket, size_t(length[0]) << 8 | length[1]))
            d.signals->connectionLost = 1;
        return;
    }
    // This comes before the handler, because HandleRead reads from the UDP socket when no TCP read
    // is announced.
    target->SetNextTcpRead(d.socket, uint16_t(length[0] << 8 | length[1]));
    CRtpSource::NetworkReadHandler(&target->Owner(), kSocketReadable);
}

} // namespace

CRtpInterface::~CRtpInterface() { StopNetworkReading(); }

void CRtpInterface::SetStreamSocket(sock_t s, uint8_t channel)
{
    socket_.RemoveAllDestinations();
    for (const TcpStream& t : tcpStreams_)
        if (t.socket == s && t.channel == channel)
            return;
    tcpStreams_.insert(tcpStreams_.begin(), {s, channel});
}

bool CRtpInterface::SendPacket(const void* data, size_t size)
{
    bool ok = !socket_.HasDestination() || socket_.Output(data, size);
    for (const TcpStream& t : tcpStreams_) {
        uint8_t framing[4] = {'$', t.channel, uint8_t(size >> 8), uint8_t(size)};
        // A failed stream doesn't stop the others: ok is tested last, so sending goes on and only
        // the result stays false. The frame's length has 16 bits, so size must not exceed 65535.
        ok = Send(t.socket, framing, 4) == 4 && Send(t.socket, data, size) == long(size) && ok;
    }
    return ok;
}

void CRtpInterface::StartNetworkReading(BackgroundHandlerProc handler, SignalRecord& signals)
{
    handler_ = handler;
    signals_ = &signals;
    CTaskLoop& loop = owner_.Env().TaskLoop();
    if (tcpStreams_.empty()) {
        loop.RegisterReadHandler(socket_.Socket(), handler, &owner_);
        return;
    }
    for (const TcpStream& t : tcpStreams_) {
        std::lock_guard<std::mutex> hold(descriptorLock);
        // The reference is into the table, so assigning to it stores the new descriptor. The first
        // interface on a socket creates it and supplies its signals; later ones only add their
        // channel.
        CTcpStreamDescriptor*& d = descriptors[t.socket];
        if (d == nullptr) {
            d = new CTcpStreamDescriptor;
            d->socket = t.socket;
            d->signals = &signals;
        }
        d->channels[t.channel] = this;
        if (!d->registered) {
            loop.RegisterReadHandler(t.socket, InterleavedReadHandler, d);
            d->registered = true;
        }
    }
}

void CRtpInterface::StopNetworkReading()
{
    // handler_ is null before a start and after a stop, so repeated calls, such as the
    // destructor's, do nothing.
    if (handler_ == nullptr)
        return;
    CTaskLoop& loop = owner_.Env().TaskLoop();
    loop.UnregisterReadHandler(socket_.Socket());
    for (const TcpStream& t : tcpStreams_) {
        std::lock_guard<std::mutex> hold(descriptorLock);
        auto it = descriptors.find(t.socket);
        if (it == descriptors.end())
            continue;
        if (it->second->registered)
            loop.UnregisterReadHandler(t.socket);
        delete it->second;
        descriptors.erase(it);
    }
    handler_ = nullptr;
}

bool CRtpInterface::HandleRead(uint8_t* buffer, size_t size, size_t& bytesRead)
{
    bytesRead = 0;
    if (nextTcpReadSocket_ == kNoSocket) {
        CGroupSocket::ReadResult r = socket_.HandleRead(buffer, size, bytesRead);
        if (r == CGroupSocket::ReadResult::Failed && signals_ != nullptr)
            signals_->connectionLost = 1;
        return r == CGroupSocket::ReadResult::Datagram;
    }
    sock_t s = nextTcpReadSocket_;
    size_t announced = nextTcpReadSize_;
    // The announcement serves one read only; left in place, it would make a later call read a
    // frame that was not announced.
    nextTcpReadSocket_ = kNoSocket;
    size_t wanted = announced < size ? announced : size;
    long n = ReadSocketExact(s, buffer, wanted, nullptr);
    // A frame larger than the packet is read to its end and dropped, so the
    // framing of the connection stays in step.
    if (n == long(wanted) && !SkipSocketBytes(s, announced - wanted))
        n = -1;
    // An oversized frame only fails this call; a short read or skip also signals the lost
    // connection.
    if (n != long(wanted) || wanted < announced) {
        if (n != long(wanted) && signals_ != nullptr)
            signals_->connectionLost = 1;
        return false;
    }
    bytesRead = wanted;
    return true;
}

void CRtpInterface::InterleavedReadHandler(void* descriptor, int)
{
    CTcpStreamDescriptor& d = *static_cast<CTcpStreamDescriptor*>(descriptor);
    // Bytes other than '$' and 'R' are skipped. The handler returns after one frame, which gives
    // control back to the event loop.
    for (;;) {
        uint8_t c = 0;
        ByteRead r = readByte(d.socket, c);
        if (r != ByteRead::Ok) {
            if (r == ByteRead::Closed)
                d.signals->connectionLost = 1;
            return;
        }
        if (c == '$') {
            readInterleavedFrame(d);
            return;
        }
        if (c != 'R')
            continue;
        bool isReply = true;
        for (char expected : {'T', 'S', 'P'}) {
            r = readByte(d.socket, c);
            if (r != ByteRead::Ok) {
                if (r == ByteRead::Closed)
                    d.signals->connectionLost = 1;
                return;
            }
            if (c != uint8_t(expected)) {
                isReply = false;
                break;
            }
        }
        if (!isReply) {
            // The byte that broke the match may itself start a frame, as in RT$, and has already
            // been consumed.
            if (c == '$') {
                readInterleavedFrame(d);
                return;
            }
            continue;
        }
        // A reply to one of our requests (the keep-alive OPTIONS): the device
        // is alive; the reply's header is skipped up to the blank line.
        {
            std::lock_guard<std::mutex> hold(d.signals->lock);
            d.signals->replySeen = 1;
        }
        // tail holds the last four bytes, so the header ends when they are CR LF CR LF. After
        // kReplySearchLimit bytes without them the outer loop goes back to looking for a frame.
        uint32_t tail = 0;
        bool ended = false;
        for (size_t i = 0; i < kReplySearchLimit && !ended; ++i) {
            r = readByte(d.socket, c);
            if (r != ByteRead::Ok) {
                if (r == ByteRead::Closed)
                    d.signals->connectionLost = 1;
                return;
            }
            if (c == '$') {
                readInterleavedFrame(d);
                return;
            }
            tail = tail << 8 | c;
            ended = tail == 0x0D0A0D0A;
        }
    }
}
