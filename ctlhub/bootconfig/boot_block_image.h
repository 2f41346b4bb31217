#pragma once
#include "boot_block_layout.h"

#include <cstdint>
#include <string>
#include <vector>

// Builds a boot configuration block as the boot loader lays it out: length,
// markers, the items added in order, the end item and the checksum.
class BootBlockImage {
public:
    BootBlockImage();

    // false when the key or value does not fit the block.
    bool addInteger(const std::string& key, uint32_t value);
    bool addEthernetAddress(const std::string& key, const uint8_t address[6]);
    bool addItem(uint8_t type, const std::string& key, const std::vector<uint8_t>& value);

    // The block with its checksum.
    std::vector<uint8_t> bytes() const;

private:
    std::vector<uint8_t> block_;
    size_t end_ = bootblock::kItemsOffset;
};

// An EEPROM image holding the identity fields; texts are cut at 60 characters.
std::string eepromImage(const std::string& modelName, const std::string& modelDescription, const std::string& hostName,
                        uint8_t memorySizeCode);
