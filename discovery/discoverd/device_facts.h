#pragma once
#include <cstdint>
#include <string>

// What discoverd reports about the device, cached at start: identity from the
// store (ctlhub copied it from the board at boot) and the boot block's items.
struct DeviceFacts {
    std::string modelName; // up to 60 characters
    uint8_t mac[6] = {};
    uint16_t serial = 0;
    std::string ipAddress, netmask, gateway; // dotted text, up to 15 characters
    uint32_t firmwareWord = 0;               // a << 24 | b << 16 | c << 8
    int memorySize = 0;
    uint32_t biosVersion = 0;
    uint32_t productionFlag = 0;
    uint32_t burnTime = 0;
};

// The values discoverd reads again whenever it answers.
struct LiveValues {
    uint32_t httpPort = 0;
    std::string dns1, dns2;
    std::string hostName, firmwareVersion, httpPortText;
};

// Text forms of the store as the facts keep them.
bool parseMacText(const std::string& text, uint8_t out[6]);
uint32_t firmwareWordOf(const std::string& version);

// Caches the facts: 0; -1 when cfgcore cannot be bound; -2, -3, -4 when the boot
// loader version, production flag or burn-in time cannot be read. Each failure is
// recorded.
int kivocmd_getInfo(DeviceFacts& facts);
// Reads the live values; false when cfgcore cannot be bound.
bool readLiveValues(LiveValues& live);

// The text dump of the TCP side, cut at 512 bytes.
std::string textDumpOf(const DeviceFacts& facts, const LiveValues& live);
