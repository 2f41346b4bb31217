#pragma once
#include "byte_order.h"

#include <cstddef>
#include <cstdint>

// One live row of the configuration store (shared memory key 1201).
// Layout and byte order are the device's own.
struct tag_IniElement {
    uint8_t flags;
    uint8_t access;    // 0x01 readable, 0x02 writable
    char name[26];     // at most 25 characters
    char value[101];   // live value, at most 100 characters
    char pending[101]; // staged value, at most 100 characters
    uint8_t padding[2];
    be_i32 next; // section rows: index of the next section row
};
static_assert(sizeof(tag_IniElement) == 236);
static_assert(offsetof(tag_IniElement, name) == 2);
static_assert(offsetof(tag_IniElement, value) == 28);
static_assert(offsetof(tag_IniElement, pending) == 129);
static_assert(offsetof(tag_IniElement, next) == 232);

namespace row_flag {
constexpr uint8_t kSection = 0x01;
constexpr uint8_t kKey = 0x02;
constexpr uint8_t kVolatile = 0x04;
constexpr uint8_t kDebug = 0x08;
constexpr uint8_t kMarked = 0x40;
constexpr uint8_t kPending = 0x80;
constexpr uint8_t kKindBits = 0x0f; // what survives clearing the marks
} // namespace row_flag

namespace row_access {
constexpr uint8_t kReadable = 0x01;
constexpr uint8_t kWritable = 0x02;
} // namespace row_access

constexpr size_t kIniNameMax = 25;
constexpr size_t kIniValueMax = 100;
