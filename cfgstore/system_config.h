#pragma once
#include <cstdint>

// One row of the built-in default table SystemConfig. The table lives in each
// program's own memory (never in shared memory), so fields are host order.
struct tag_SystemConfig {
    uint8_t flags;              // 0x01 section, 0x02 key, 0x04 volatile
    char name[25];
    char defaultValue[100];
    uint16_t commandCode;       // high byte: section group, low byte: key number
    uint8_t uniqueClass;        // 0 none, 1 user name, bit 0x02: port group
    uint8_t valueType;          // 1..14, 0 on section rows
    uint8_t access;             // 0x01 readable, 0x02 writable
    int32_t minimum;
    int32_t maximum;            // type 7: number of values in valueList
    const int32_t* valueList;   // type 7: the allowed integers
    const char* charset1;       // type 1: allowed characters, or null
    const char* charset2;
    int16_t emptyAllowed;
    uint32_t webPrivilege;      // privilege bits, one of which a web user needs
};

// The default table: 35 sections, 534 keys and an all-zero end row.
extern const tag_SystemConfig SystemConfig[];
extern const int kSystemConfigRows;
