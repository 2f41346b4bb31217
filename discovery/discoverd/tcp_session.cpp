/*
 * Turns a TCP byte stream into replies: feed() collects bytes and cuts them into frames, and
 * serve() answers each one according to the connection's state. A production write needs a fixed
 * order: the random number is requested first, then the greeting, then the write with its proof,
 * since random numbers are refused after the greeting and writes before it.
 */
#include "tcp_session.h"

#include "kivocmd_protocol.h"

#include "byte_order.h"
#include "md5.h"

#include <cstring>

using namespace kivocmd;

namespace {

size_t frameLength(uint8_t command) { return command == kProductionWrite ? kProductionWriteLength : 1; }

uint32_t loadLe32(const uint8_t* p)
{
    // Widened before shifting, since a byte of 0x80 or more shifted by 24 would overflow int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Compares without an early exit, so the time taken tells nothing of the digest.
bool sameDigest(const uint8_t* a, const uint8_t* b)
{
    uint8_t difference = 0;
    for (size_t i = 0; i < kProofBytes; ++i)
        difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
    return difference == 0;
}

} // namespace

std::vector<uint8_t> TcpSession::feed(const uint8_t* data, size_t length)
{
    pending_.insert(pending_.end(), data, data + length);
    std::vector<uint8_t> out;
    size_t offset = 0;
    while (offset < pending_.size()) {
        size_t need = frameLength(pending_[offset]);
        // A production write takes 11 + 16 = 27 bytes; if 10 have arrived, they stay in pending_
        // until the other 17 follow.
        if (pending_.size() - offset < need)
            break;
        serve(pending_.data() + offset, out);
        offset += need;
    }
    // Erased only after the loop, because serve() is given pointers into pending_.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(offset));
    return out;
}

bool TcpSession::proofHolds(const uint8_t* frame)
{
    if (!random_)
        return false;
    uint8_t number[4];
    storeBe32(number, *random_);
    // Consumed before the comparison, so a wrong proof uses the number up too and another try
    // needs a new connection.
    random_.reset();
    const std::string password = backend_.adminPassword();
    MD5Context context;
    our_MD5Init(&context);
    our_MD5Update(&context, number, sizeof number);
    our_MD5Update(&context, password.data(), password.size());
    uint8_t digest[16];
    our_MD5Final(digest, &context);
    return sameDigest(digest, frame + kWriteProofOffset);
}

void TcpSession::serve(const uint8_t* frame, std::vector<uint8_t>& out)
{
    const uint8_t command = frame[0];
    if (!greeted_ && command == kHello) {
        greeted_ = true;
        out.insert(out.end(), {kHello, kHelloAnswer});
    } else if (!greeted_ && command == kRandom) {
        // A repeated request replaces the earlier number, and only the latest one counts for the
        // proof.
        random_ = backend_.randomNumber();
        uint8_t number[4];
        storeBe32(number, *random_);
        out.insert(out.end(), {kRandom, kRandomLength});
        out.insert(out.end(), number, number + 4);
    } else if (!greeted_ && command == kTextDump) {
        std::string text = backend_.textDump();
        // Cut before the size is stored, so the length field matches the bytes sent: at most 512,
        // sent as 02 00.
        if (text.size() > kTextMax)
            text.resize(kTextMax);
        uint8_t size[2];
        storeBe16(size, static_cast<uint16_t>(text.size()));
        out.insert(out.end(), {kTextDump, size[0], size[1]});
        out.insert(out.end(), text.begin(), text.end());
    } else if (greeted_ && command == kProductionWrite) {
        if (!proofHolds(frame)) {
            out.insert(out.end(), {kProductionWrite, kNotServed});
            return;
        }
        bool written = backend_.productionWrite(loadLe32(frame + kWriteFlagOffset), loadLe32(frame + kWriteTimeOffset));
        out.insert(out.end(), {kProductionWrite, written ? kWritten : kWriteFailed});
    } else {
        // A write before the greeting also discards the number handed out.
        if (command == kProductionWrite)
            random_.reset();
        out.insert(out.end(), {command, kNotServed});
    }
}
