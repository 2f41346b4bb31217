#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

// Multi-byte fields of the device's fixed records are big-endian (the board's
// order); a few outside formats are little-endian. These field types keep the
// bytes in their order and convert on access, so records can be overlaid on
// shared memory, files and wire data directly.
template <typename T, bool kMostSignificantFirst>
class OrderedField {
public:
    OrderedField() = default;
    OrderedField(T value) { set(value); }
    OrderedField& operator=(T value)
    {
        set(value);
        return *this;
    }
    operator T() const { return get(); }

    T get() const
    {
        using U = std::make_unsigned_t<T>;
        U v = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            v = static_cast<U>((v << 8) | bytes_[significance(i)]);
        T out;
        std::memcpy(&out, &v, sizeof out);
        return out;
    }
    void set(T value)
    {
        using U = std::make_unsigned_t<T>;
        U v;
        std::memcpy(&v, &value, sizeof v);
        for (size_t i = sizeof(T); i-- > 0;) {
            bytes_[significance(i)] = static_cast<uint8_t>(v & 0xff);
            v = static_cast<U>(v >> 8);
        }
    }

private:
    // Where the i-th most significant byte is stored.
    static constexpr size_t significance(size_t i) { return kMostSignificantFirst ? i : sizeof(T) - 1 - i; }

    uint8_t bytes_[sizeof(T)] = {};
};

template <typename T>
using BigEndian = OrderedField<T, true>;
template <typename T>
using LittleEndian = OrderedField<T, false>;

using be16 = BigEndian<uint16_t>;
using be32 = BigEndian<uint32_t>;
using be_i16 = BigEndian<int16_t>;
using be_i32 = BigEndian<int32_t>;

using le16 = LittleEndian<uint16_t>;
using le32 = LittleEndian<uint32_t>;

static_assert(sizeof(be16) == 2 && alignof(be16) == 1);
static_assert(sizeof(le32) == 4 && alignof(le32) == 1);
static_assert(sizeof(be32) == 4 && alignof(be32) == 1);

// Plain helpers for byte buffers (wire formats).
inline uint16_t loadBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t loadBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void storeBe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void storeBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
