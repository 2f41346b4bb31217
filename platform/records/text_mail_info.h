#pragma once
#include "byte_order.h"
#include "ipc_layout.h"

#include <cstddef>

// One text-mail request slot in shared memory 1245; semaphore k of set 1308
// guards slot k. Big-endian integers, the device's layout.
struct tag_TextMail_Info {
    be_i32 state;      // kTextMailFree, kTextMailRequested, kTextMailSending
    be_i32 kind;       // kTextMailKind...
    char subject[100]; // NUL-terminated; kind 4
    char body[1024];   // NUL-terminated; kind 4
};

constexpr int kTextMailSlots = 5;

constexpr int kTextMailFree = 0;
constexpr int kTextMailRequested = 1;
constexpr int kTextMailSending = 2;

constexpr int kTextMailKindConfiguration = 1;
constexpr int kTextMailKindSystemLog = 2;
constexpr int kTextMailKindDiagnosis = 3;
constexpr int kTextMailKindText = 4;

static_assert(sizeof(tag_TextMail_Info) == 1132);
static_assert(offsetof(tag_TextMail_Info, kind) == 4);
static_assert(offsetof(tag_TextMail_Info, subject) == 8);
static_assert(offsetof(tag_TextMail_Info, body) == 108);
static_assert(sizeof(tag_TextMail_Info) * kTextMailSlots == ipc::kTextMailSize);
