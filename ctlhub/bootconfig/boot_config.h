#pragma once
#include <cstdint>
#include <mutex>

// The device's factory identity in the boot loader's configuration block on
// /dev/mtd6 (layout in boot_block_layout.h). A block whose length field or
// checksum is wrong is reported and treated as unreadable.

// Value length of an item type: 4, 8, 128, 512, or 0 for an unknown type.
int _redBootCfg_getConfigLen(int type);

// Reads the 8192-byte block into buffer: 0; -1 when the device cannot be opened;
// -2 when fewer bytes were read or the block is not trusted.
int _redBootCfg_initConfig(unsigned char* buffer);

// Copies the named item's value into out by its type: integers and booleans as a
// host int32, an IP address as its 4 bytes, an Ethernet address as 6 bytes, texts
// NUL-terminated (out must hold the type's value length, at most 512 bytes).
// 0 found; -1 null argument; -2 block unreadable; -3 block empty or item missing.
int _redBootCfg_getConfig(const char* name, void* out);

// Replaces the named item's value (same representation) and rewrites the block
// with a new checksum. 0 done; -1 null argument; -2 block unreadable; -3 flash
// operation failed; -4 block empty or item missing.
int _redBootCfg_setConfig(const char* name, const void* value);

// The identity items, read once and then kept for the process; a write drops the
// written item. 0, or the error of _redBootCfg_getConfig (-3 also for an item
// stored with a type other than the one expected).
int redBootCfg_getMacAddr(unsigned char out[6]);
int redBootCfg_getSerialNo(uint16_t* out); // the low 16 bits of "serial_no"
int redBootCfg_getBiosVersion(int32_t* out);
int redBootCfg_getMPFlag(int32_t* out);
int redBootCfg_getBurnTime(int32_t* out);
int redBootCfg_setMPFlag(int32_t value);
int redBootCfg_setBurnTime(int32_t value);

// The cache behind the functions above (one per process); a separate object
// starts empty.
class BootIdentityCache {
public:
    int macAddress(unsigned char out[6]);
    int serialNumber(uint16_t* out);
    int biosVersion(int32_t* out);
    int mpFlag(int32_t* out);
    int burnTime(int32_t* out);
    int setMpFlag(int32_t value);
    int setBurnTime(int32_t value);

private:
    template <typename T>
    struct Item {
        bool valid = false;
        T value{};
    };
    struct Mac {
        unsigned char bytes[6];
    };
    int word(const char* key, Item<int32_t>& item, int32_t* out);
    int setWord(const char* key, Item<int32_t>& item, int32_t value);

    std::mutex mutex_;
    Item<Mac> mac_;
    Item<int32_t> serial_;
    Item<int32_t> bios_;
    Item<int32_t> mpFlag_;
    Item<int32_t> burnTime_;
};
