#pragma once
#include "byte_order.h"
#include "ipc_layout.h"

#include <cstddef>

// One trap request slot in shared memory 1247; semaphore k of set 1310 guards
// slot k. Big-endian integers, the device's layout.
struct tag_SNMP_Trap_Buffer {
    be_i32 state;     // kTrapSlotFree or kTrapSlotQueued
    be_i32 trapKind;  // 1 to 12
    be_i32 valueType; // kTrapValueInteger or kTrapValueText; others carry no value
    char text[100];   // NUL-terminated, sent without its terminator
    be_i32 intValue;
};

constexpr int kTrapSlots = 5;

constexpr int kTrapSlotFree = 0;
constexpr int kTrapSlotQueued = 1;

constexpr int kTrapValueInteger = 2; // ASN.1 INTEGER
constexpr int kTrapValueText = 4;    // ASN.1 OCTET STRING

static_assert(sizeof(tag_SNMP_Trap_Buffer) == 116);
static_assert(offsetof(tag_SNMP_Trap_Buffer, trapKind) == 4);
static_assert(offsetof(tag_SNMP_Trap_Buffer, valueType) == 8);
static_assert(offsetof(tag_SNMP_Trap_Buffer, text) == 12);
static_assert(offsetof(tag_SNMP_Trap_Buffer, intValue) == 112);
static_assert(sizeof(tag_SNMP_Trap_Buffer) * kTrapSlots == ipc::kTrapSize);
