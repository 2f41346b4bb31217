#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The identity fields of the board EEPROM, read through its driver /dev/eeprom.
namespace eepromfields {

constexpr uint8_t kMemorySizeAddress = 0x23; // 0: 64 MB, 1: 128 MB
constexpr uint8_t kModelNameAddress = 0x24;
constexpr uint8_t kHostNameAddress = 0x60;
constexpr uint8_t kModelDescriptionAddress = 0x9c;
constexpr size_t kTextLength = 60;

} // namespace eepromfields

// out receives up to 60 characters and a terminator (61 bytes). 0, or -1 when the
// driver cannot be opened ("open device file error") or its request fails
// ("iotcl error").
int eeprom_getModelName(char* out);
int eeprom_getModelDesc(char* out);
// The memory size code.
int eeprom_getMemorySize(int32_t* out);
