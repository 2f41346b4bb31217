#pragma once
#include "ini_element.h"

#include <string>

// System identity and time.
namespace hub {

// The build stamp ctlhub writes into system/firmwarebuildtime at boot.
constexpr char kFirmwareBuildTime[] = "07120718";

// Group 0x01: applies the system keys; time method 2 or 3 sets the clock from
// system/date and system/time, then the hardware clock, then tells tickd.
void System_Setting(tag_IniElement* section);

// At boot: model, description, memory size, serial number, MAC address and
// firmware version into their system keys, saving the INI file after each.
void initSystemInfo();

// The greatest of the firmware versions the I/O driver, the root file system
// and the user disk report, packed a << 24 | b << 16 | c.
unsigned getFirmwareVersion();
// The second version triple of a version file ("%d.%d.%d %d.%d.%d"), packed; 0
// when the file cannot be read.
unsigned readVersionFile(const char* devicePathOfFile);
// "a.b.c", or "a.b" when c is 0.
std::string formatFirmwareVersion(unsigned version);

// "date -s" text from system/date ("YYYY/MM/DD") and system/time ("HH:MM:SS");
// empty when either is malformed.
std::string clockSettingText(const char* date, const char* time);

} // namespace hub
