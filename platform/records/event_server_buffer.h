#pragma once
// One HTTP event request slot in shared memory 1248; semaphore k of set 1311
// guards slot k. Big-endian integers, the device's layout.
#include "byte_order.h"
#include "ipc_layout.h"

#include <cstddef>

struct tag_EventServer_Buffer {
    be_i32 state; // 0 free; producers write 1 when the request is queued
    uint8_t reserved[8];
    char firstQuery[101];  // placed right after "?"
    char secondQuery[101]; // appended directly to the first
    uint8_t padding[2];
    be_i32 serverMask; // bit n - 1: send to server n (1 to 4)
};

constexpr int kEventServerSlots = 10;

static_assert(offsetof(tag_EventServer_Buffer, firstQuery) == 12);
static_assert(offsetof(tag_EventServer_Buffer, secondQuery) == 113);
static_assert(offsetof(tag_EventServer_Buffer, serverMask) == 216);
static_assert(sizeof(tag_EventServer_Buffer) == 220);
static_assert(sizeof(tag_EventServer_Buffer) * kEventServerSlots == ipc::kEventServerSize);
