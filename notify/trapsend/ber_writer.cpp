/*
 * Encodes BER fields from the end of a fixed buffer towards its front. Every write ends in
 * insert(), which moves position_ forward and copies the bytes before the earlier ones, so a field
 * is produced in the order contents, length, tag. A caller building a constructed field notes
 * position() first, writes the members last to first, and passes the noted value to CloseField.
 * The first write that does not fit clears ok_, and later non-empty writes are then ignored.
 */
#include "ber_writer.h"

#include <cstring>

void BerWriter::insert(const uint8_t* bytes, int count)
{
    if (count == 0)
        return;
    // Testing ok_ as well stops a short later write from landing after a longer one was refused,
    // which would leave a gap in the message.
    if (!ok_ || count > kCapacity - position_) {
        ok_ = false;
        return;
    }
    position_ += count;
    std::memcpy(buffer_ + kCapacity - position_, bytes, size_t(count));
}

void BerWriter::InsertByte(uint8_t byte) { insert(&byte, 1); }

void BerWriter::Insert_VariableLength(uint32_t length)
{
    if (length <= 127) {
        InsertByte(uint8_t(length));
        return;
    }
    uint8_t bytes[5];
    int n = 0;
    // Counts the significant bytes: 300 is 0x012C, so n is 2 and the result is 82 01 2C.
    for (uint32_t v = length; v != 0; v >>= 8)
        ++n;
    bytes[0] = uint8_t(0x80 + n);
    for (int i = 0; i < n; ++i)
        bytes[1 + i] = uint8_t(length >> (8 * (n - 1 - i)));
    insert(bytes, n + 1);
}

void BerWriter::Add_String(const void* bytes, int count)
{
    insert(static_cast<const uint8_t*>(bytes), count);
    Insert_VariableLength(uint32_t(count));
}

void BerWriter::Add_Integer(int32_t value)
{
    // Drop leading bytes while the next byte still carries the sign.
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(uint32_t(value) >> (24 - 8 * i));
    int first = 0;
    // 128 is 00 00 00 80 and shrinks to 00 80, since a lone 80 would read as -128. The limit of 3
    // keeps one byte for 0 and -1.
    while (
        first < 3 &&
        ((bytes[first] == 0x00 && !(bytes[first + 1] & 0x80)) || (bytes[first] == 0xFF && (bytes[first + 1] & 0x80))))
        ++first;
    insert(bytes + first, 4 - first);
    Insert_VariableLength(uint32_t(4 - first));
}

namespace {

// One arc in base 128, high bit on every byte but the last; the byte count.
int base128(uint32_t arc, uint8_t (&out)[5])
{
    // Seven bits at a time come out lowest first, so they are collected here and then reversed; 32
    // bits need at most five groups.
    uint8_t reversed[5];
    int n = 0;
    do {
        reversed[n++] = uint8_t(arc & 0x7F);
        arc >>= 7;
    } while (arc != 0);
    for (int i = 0; i < n; ++i)
        out[i] = uint8_t(reversed[n - 1 - i] | (i < n - 1 ? 0x80 : 0));
    return n;
}

} // namespace

bool BerWriter::Add_ObjectID(const uint32_t* arcs, int count)
{
    // The first two arcs share one number, 40 * first + second. The limit on the second keeps that
    // sum within 32 bits, and testing count first avoids reading a missing arc.
    if (count < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39) || arcs[1] > 0xFFFFFFFFu - 80)
        return false;
    const int start = position_;
    uint8_t bytes[5];
    for (int i = count - 1; i >= 2; --i)
        insert(bytes, base128(arcs[i], bytes));
    insert(bytes, base128(40 * arcs[0] + arcs[1], bytes));
    Insert_VariableLength(uint32_t(position_ - start));
    return ok_;
}

void BerWriter::InsertFieldString(uint8_t tag, const void* bytes, int count)
{
    Add_String(bytes, count);
    InsertByte(tag);
}

void BerWriter::InsertFieldInteger(uint8_t tag, int32_t value)
{
    Add_Integer(value);
    InsertByte(tag);
}

bool BerWriter::InsertFieldObjectID(uint8_t tag, const uint32_t* arcs, int count)
{
    if (!Add_ObjectID(arcs, count))
        return false;
    InsertByte(tag);
    return ok_;
}

void BerWriter::InsertFieldUnsignedInteger(uint8_t tag, uint32_t value)
{
    // The spare zero in front serves values with the top bit set: 200 stops at C8, steps back one
    // and is written as 00 C8.
    uint8_t bytes[5] = {0, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    int first = 1;
    while (first < 4 && bytes[first] == 0)
        ++first;
    if (bytes[first] & 0x80)
        --first; // a leading 0x00 keeps the value positive
    insert(bytes + first, 5 - first);
    Insert_VariableLength(uint32_t(5 - first));
    InsertByte(tag);
}

void BerWriter::CloseField(uint8_t tag, int startPosition)
{
    // Bytes written since startPosition are the contents, so nothing unrelated may be written
    // between noting it and this call.
    Insert_VariableLength(uint32_t(position_ - startPosition));
    InsertByte(tag);
}
