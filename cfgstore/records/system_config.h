#pragma once
#include <cstdint>

// One row of the built-in default table SystemConfig. The table lives in each
// program's own memory (never in shared memory), so fields are host order.
struct tag_SystemConfig {
    uint8_t flags; // 0x01 section, 0x02 key, 0x04 volatile
    char name[25];
    char defaultValue[100];
    uint16_t commandCode; // high byte: section group, low byte: key number
    uint8_t uniqueClass;  // 0 none, 1 user name, bit 0x02: port group
    uint8_t valueType;    // 1..14, 0 on section rows
    uint8_t access;       // 0x01 readable, 0x02 writable
    int32_t minimum;
    int32_t maximum;          // type 7: number of values in valueList
    const int32_t* valueList; // type 7: the allowed integers
    const char* charset1;     // type 1: allowed characters, or null
    const char* charset2;
    int16_t emptyAllowed;
    uint32_t webPrivilege; // privilege bits, one of which a web user needs
};

// The default table: 35 sections, 534 keys and an all-zero end row.
extern const tag_SystemConfig SystemConfig[];
extern const int kSystemConfigRows;

// Value types of a key row (valueType).
namespace value_type {
constexpr uint8_t kString = 1;
constexpr uint8_t kNumeric = 2;
constexpr uint8_t kIP = 3;
constexpr uint8_t kPort = 4;
constexpr uint8_t kMulticastIP = 5;
constexpr uint8_t kRange = 6;
constexpr uint8_t kList = 7;
constexpr uint8_t kTimeHM = 8;
constexpr uint8_t kNetmask = 9;
constexpr uint8_t kMac = 10;
constexpr uint8_t kHex = 11;
constexpr uint8_t kDate = 12;
constexpr uint8_t kTime = 13;
constexpr uint8_t kInteger = 14;
} // namespace value_type

// Uniqueness classes (uniqueClass).
namespace unique_class {
constexpr uint8_t kUserName = 1;   // differs from the other user names
constexpr uint8_t kServerPort = 2; // differs from every other key of the port group
constexpr uint8_t kPortGroupBit = 0x02;
} // namespace unique_class

// Web privilege bits (webPrivilege).
namespace web_privilege {
constexpr uint32_t kRelay1 = 0x01;
constexpr uint32_t kRelay2 = 0x02;
constexpr uint32_t kCameraControl = 0x04;
constexpr uint32_t kTalk = 0x08;
constexpr uint32_t kConfiguration = 0x10;
constexpr uint32_t kAnyUser = 0x20;
} // namespace web_privilege
