#pragma once
// The PTZ command protocol shared by the web server's PTZ forms, the PTZ server
// and the driver plug-ins: the command table, the messages on queue 1400 and
// the plug-in contract.
//
// Queue messages cross processes and keep the device's layout (big-endian
// words). The model record and the call block are filled and read inside one
// process by a native plug-in, so their words are in host order.
#include "byte_order.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ptz {

// ---- the command table ----

struct PtzCmdNamePair {
    int32_t id;
    char name[24];
    char keyword[24]; // what requests carry in "move"
};

constexpr int kCommandRows = 42; // without the all-zero end row
extern const PtzCmdNamePair PtzCmdNameTable[kCommandRows + 1];

// The row whose keyword equals the lower-case keyword, or null.
const PtzCmdNamePair* findCommand(const char* keyword);

constexpr int32_t kAddPreset = 40;
constexpr int32_t kGoPreset = 41;
constexpr int32_t kDeletePreset = 42;

// ---- queue 1400 ----

enum RequestKind : int32_t { kTableCommand = 0, kCustomCommand = 1 };

struct tag_PtzCmdRecord {
    be_i32 kind; // RequestKind
    be_i32 camera;
    be_i32 panSpeed;
    be_i32 tiltSpeed;
    be_i32 zoomSpeed;
    be_i32 command; // a table id, or the custom command number
    be_i32 preset;
};
static_assert(sizeof(tag_PtzCmdRecord) == 28);
static_assert(offsetof(tag_PtzCmdRecord, camera) == 4 && offsetof(tag_PtzCmdRecord, zoomSpeed) == 16);
static_assert(offsetof(tag_PtzCmdRecord, command) == 20 && offsetof(tag_PtzCmdRecord, preset) == 24);

enum MessageType : long { kCommandMessage = 1, kTextMessage = 2 };

constexpr size_t kMessageBodySize = 260;
constexpr size_t kTextAreaSize = 256;
constexpr size_t kMaxTextLength = 240;

struct tag_PtzCmdMessage {
    long type; // MessageType (msgsnd's native message type)
    uint8_t body[kMessageBodySize];
};

// ---- the plug-in contract ----

constexpr int kModelCommands = 100; // entries for command ids 0 to 99
constexpr size_t kFunctionNameSize = 24;
constexpr size_t kModelNameSize = 30;

struct tag_PtzModelEntry {
    char function[kFunctionNameSize]; // makes the command's bytes; empty: not supported
    char followUp[kFunctionNameSize]; // optional second command
};

struct tag_PtzModelInfo {
    int32_t commandLength; // bytes of every command string the plug-in produces
    char modelName[kModelNameSize];
    tag_PtzModelEntry commands[kModelCommands];
    uint8_t unused[2];
};
static_assert(sizeof(tag_PtzModelInfo) == 4836);
static_assert(offsetof(tag_PtzModelInfo, modelName) == 4 && offsetof(tag_PtzModelInfo, commands) == 34);

// What a command function receives.
struct tag_PtzCallParam {
    uint8_t camera;
    uint8_t parameter; // a preset number
    uint8_t unused[10];
    int32_t panSpeed;
    int32_t tiltSpeed;
    int32_t zoomSpeed;
};
static_assert(sizeof(tag_PtzCallParam) == 24 && offsetof(tag_PtzCallParam, panSpeed) == 12);

// Entry points, looked up by name.
constexpr const char* kLoadEntry = "LoadPTZModule";
constexpr const char* kModelEntry = "GetModelInfo";
constexpr const char* kUnloadEntry = "UnLoadPTZModule";
using LoadFunction = void (*)();
using ModelFunction = void (*)(tag_PtzModelInfo*);
using UnloadFunction = void (*)();
// A command function: commandLength bytes, or null when it makes none.
using CommandFunction = const uint8_t* (*)(tag_PtzCallParam*);

// The most bytes one command may carry: the serial tool's send string holds
// at most 512 characters, "\h" and three for each byte.
constexpr int32_t kMaxCommandBytes = 170;

// Empty when a record is safe to use: the model name and every function name
// terminated inside its field, the command length 1 to kMaxCommandBytes.
// Otherwise what is wrong.
std::string modelInfoFault(const tag_PtzModelInfo& info);

} // namespace ptz
