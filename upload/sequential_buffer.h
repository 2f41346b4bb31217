#pragma once
// Segment 1240: timedsend's five upload slots. A slot holds a copy of one
// snapshot ring element while its upload runs; no semaphore guards it, since
// timedsend and its own senders are the only users.
#include "ipc_layout.h"
#include "media_records.h"

#include <cstddef>

struct tag_Sequential_Buffer {
    be16 inUse; // 1 while a job holds the slot; the sender clears it
    uint8_t reserved[2];
    tag_SnapShot_Element snapshot;
};

constexpr int kSequentialSlots = 5;

static_assert(offsetof(tag_Sequential_Buffer, snapshot) == 4);
static_assert(offsetof(tag_Sequential_Buffer, snapshot) + offsetof(tag_SnapShot_Element, picture) == 44);
static_assert(sizeof(tag_Sequential_Buffer) * kSequentialSlots == size_t(ipc::kSequentialBufferSize));
