#pragma once
// A BER encoder that builds a message backwards from the end of a fixed buffer:
// every call puts its bytes in front of those already written, so a constructed
// field's length is known once its contents are in place. The finished message
// is the last position() bytes of the buffer.
#include <cstddef>
#include <cstdint>

class BerWriter {
public:
    static constexpr int kCapacity = 2048;

    int position() const { return position_; }
    const uint8_t* data() const { return buffer_ + kCapacity - position_; }
    // False once any write did not fit; nothing usable is left then.
    bool ok() const { return ok_; }

    // The definite length: one byte up to 127, else 0x80 + the count of its
    // big-endian bytes, then those bytes.
    void Insert_VariableLength(uint32_t length);
    // Contents and length of each kind; the InsertField forms add the tag.
    void Add_String(const void* bytes, int count);
    void Add_Integer(int32_t value);
    // False (nothing written) for arcs no OBJECT IDENTIFIER can hold.
    bool Add_ObjectID(const uint32_t* arcs, int count);
    void InsertFieldString(uint8_t tag, const void* bytes, int count);
    void InsertFieldInteger(uint8_t tag, int32_t value);
    bool InsertFieldObjectID(uint8_t tag, const uint32_t* arcs, int count);
    void InsertFieldUnsignedInteger(uint8_t tag, uint32_t value);
    // Length and tag of a constructed field whose contents began at startPosition.
    void CloseField(uint8_t tag, int startPosition);
    void InsertByte(uint8_t byte);

private:
    void insert(const uint8_t* bytes, int count);

    uint8_t buffer_[kCapacity];
    int position_ = 0;
    bool ok_ = true;
};

namespace ber {
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kNull = 0x05;
constexpr uint8_t kObjectId = 0x06;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kIpAddress = 0x40;
constexpr uint8_t kTimeTicks = 0x43;
constexpr uint8_t kTrapPdu = 0xA4;
} // namespace ber
