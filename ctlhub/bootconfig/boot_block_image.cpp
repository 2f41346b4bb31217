/*
 * Builds in memory the two images that the boot configuration and EEPROM readers expect. Items are
 * appended at end_ in a zero-filled block, so the byte after the last item is already the end
 * item's type. The checksum is computed on a copy when bytes() is called, so more items can be
 * added afterwards.
 */
#include "boot_block_image.h"

#include "board_eeprom.h"
#include "board_sim.h"
#include "boot_config.h"
#include "byte_order.h"

#include <algorithm>

using namespace bootblock;

BootBlockImage::BootBlockImage() : block_(kSize, 0)
{
    storeBe32(&block_[kLengthOffset], kSize);
    storeBe32(&block_[kFirstMarkerOffset], kFirstMarker);
    storeBe32(&block_[kSecondMarkerOffset], kSecondMarker);
}

bool BootBlockImage::addItem(uint8_t type, const std::string& key, const std::vector<uint8_t>& value)
{
    // The room an item takes depends on its type, and a shorter value is padded with zeros. For
    // "mac_addr" that is 4 header bytes, 9 for the key with its NUL and 8 for the 6-byte address:
    // 21 bytes, moving end_ from 8 to 29.
    size_t valueLength = static_cast<size_t>(_redBootCfg_getConfigLen(type));
    size_t keyLength = key.size() + 1;
    size_t itemLength = kItemHeaderSize + keyLength + valueLength;
    // Room must stay for the end item's type byte.
    if (keyLength > 255 || value.size() > valueLength || end_ + itemLength + 1 > kSecondMarkerOffset)
        return false;
    uint8_t* item = &block_[end_];
    item[0] = type;
    item[1] = static_cast<uint8_t>(keyLength);
    item[2] = 0; // enable sense
    item[3] = 0; // no enable key
    std::copy(key.begin(), key.end(), item + kItemHeaderSize);
    item[kItemHeaderSize + key.size()] = '\0';
    std::copy(value.begin(), value.end(), item + kItemHeaderSize + keyLength);
    end_ += itemLength;
    return true;
}

bool BootBlockImage::addInteger(const std::string& key, uint32_t value)
{
    std::vector<uint8_t> bytes(4);
    storeBe32(bytes.data(), value);
    return addItem(kInteger, key, bytes);
}

bool BootBlockImage::addEthernetAddress(const std::string& key, const uint8_t address[6])
{
    return addItem(kEthernetAddress, key, std::vector<uint8_t>(address, address + kEthernetAddressBytes));
}

std::vector<uint8_t> BootBlockImage::bytes() const
{
    std::vector<uint8_t> out = block_;
    storeBe32(&out[kChecksumOffset], checksum(out.data()));
    return out;
}

std::string eepromImage(const std::string& modelName, const std::string& modelDescription, const std::string& hostName,
                        uint8_t memorySizeCode)
{
    using namespace eepromfields;
    std::string image(boardsim::kEepromImageSize, '\0');
    image[kMemorySizeAddress] = static_cast<char>(memorySizeCode);
    // Exactly as many characters are replaced as are inserted, so the image keeps its size and the
    // later fields stay at their addresses.
    image.replace(kModelNameAddress, std::min(modelName.size(), kTextLength), modelName, 0, kTextLength);
    image.replace(kHostNameAddress, std::min(hostName.size(), kTextLength), hostName, 0, kTextLength);
    image.replace(kModelDescriptionAddress, std::min(modelDescription.size(), kTextLength), modelDescription, 0,
                  kTextLength);
    return image;
}
