/*
 * Reads and changes named items in the boot loader's configuration block. Every access loads the
 * whole block and checks its length and checksum before findItem walks it; a change is made in
 * that copy, given a new checksum and written back whole. Flash is written in place, while a
 * regular file is replaced by a renamed copy. BootIdentityCache sits on top and keeps values
 * already read, and the redBootCfg functions at the end share one such cache for the process.
 */
#include "boot_config.h"

#include "boot_block_layout.h"
#include "byte_order.h"
#include "device_root.h"
#include "ecos_crc32.h"
#include "transfer_all.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace bootblock;

// Covers everything before the checksum field itself, so the length and both markers are protected
// too.
uint32_t bootblock::checksum(const uint8_t* block) { return ecosCrc32Accumulate(0, block, kChecksumOffset); }

namespace {

// Where an item's value lies in the block.
struct ItemPlace {
    uint8_t type;
    size_t valueOffset;
    size_t valueLength;
};

enum class Lookup { Found, Missing };

// Walks the items from offset 8 up to the second marker. Every length read from
// flash is bounded: an item that would run past the items area ends the walk.
Lookup findItem(const uint8_t* block, const char* name, ItemPlace& out)
{
    const size_t nameLength = std::strlen(name);
    size_t offset = kItemsOffset;
    // Guarantees that the four header bytes lie inside the items area before they are read.
    while (offset + kItemHeaderSize <= kSecondMarkerOffset) {
        uint8_t type = block[offset];
        if (type == kEnd)
            break;
        size_t keyLength = block[offset + 1];
        size_t enableKeyLength = block[offset + 3];
        // An item does not store its value length; it follows from the type. An unknown type
        // counts as 0, so the walk steps over its header and keys only.
        size_t valueLength = static_cast<size_t>(_redBootCfg_getConfigLen(type));
        size_t keyOffset = offset + kItemHeaderSize;
        size_t valueOffset = keyOffset + keyLength + enableKeyLength;
        // With "mac_addr" first at offset 8, the key starts at 12, the value at 21 and the next
        // item at 29. Each step advances by at least the header size, so the walk ends.
        size_t end = valueOffset + valueLength;
        if (end > kSecondMarkerOffset) {
            std::fprintf(stderr, "boot configuration item at %zu runs past the block; walk stopped\n", offset);
            break;
        }
        const char* key = reinterpret_cast<const char*>(block + keyOffset);
        // The key may lack its NUL, so strnlen keeps the search inside it. Comparing lengths first
        // rules out a mere prefix and keeps memcmp in bounds. If a name occurs twice, the first
        // item wins.
        if (strnlen(key, keyLength) == nameLength && std::memcmp(key, name, nameLength) == 0) {
            out = {type, valueOffset, valueLength};
            return Lookup::Found;
        }
        offset = end;
    }
    return Lookup::Missing;
}

bool isWordType(uint8_t type) { return type == kBoolean || type == kInteger; }
bool isTextType(uint8_t type) { return type == kString || type == kScript || type == kNetworkPort; }

// How much is written to out depends on the item's type: 4 bytes for words and IP addresses, 6 for
// an Ethernet address, up to 128 or 512 for text. A caller that does not know the type beforehand
// needs kMaxValueLength bytes. Words come out in the machine's own byte order, and other types
// leave out unwritten.
void copyValueOut(const uint8_t* block, const ItemPlace& item, void* out)
{
    const uint8_t* value = block + item.valueOffset;
    if (isWordType(item.type)) {
        int32_t word = static_cast<int32_t>(loadBe32(value));
        std::memcpy(out, &word, sizeof word);
    } else if (item.type == kIpAddress) {
        std::memcpy(out, value, 4);
    } else if (item.type == kEthernetAddress) {
        std::memcpy(out, value, kEthernetAddressBytes);
    } else if (isTextType(item.type)) {
        // One byte is kept for the terminator: a 128-byte text yields at most 127 characters.
        size_t n = strnlen(reinterpret_cast<const char*>(value), item.valueLength - 1);
        std::memcpy(out, value, n);
        static_cast<char*>(out)[n] = '\0';
    }
}

// The reverse of copyValueOut: in must hold as many bytes as the item's type takes, or a
// terminated text. The value's room is fixed, so later items never move and longer text is cut.
void copyValueIn(uint8_t* block, const ItemPlace& item, const void* in)
{
    uint8_t* value = block + item.valueOffset;
    if (isWordType(item.type)) {
        int32_t word;
        std::memcpy(&word, in, sizeof word);
        storeBe32(value, static_cast<uint32_t>(word));
    } else if (item.type == kIpAddress) {
        std::memcpy(value, in, 4);
    } else if (item.type == kEthernetAddress) {
        std::memcpy(value, in, kEthernetAddressBytes);
    } else if (isTextType(item.type)) {
        size_t n = strnlen(static_cast<const char*>(in), item.valueLength - 1);
        std::memcpy(value, in, n);
        value[n] = '\0';
    }
}

// The length is tested first, so a block of another size is reported as such and not as a checksum
// error.
bool trusted(const uint8_t* block)
{
    uint32_t length = loadBe32(block + kLengthOffset);
    if (length != kSize) {
        std::fprintf(stderr, "boot configuration block: length %u, not %zu; not used\n", length, kSize);
        return false;
    }
    uint32_t stored = loadBe32(block + kChecksumOffset);
    uint32_t computed = checksum(block);
    if (stored != computed) {
        std::fprintf(stderr, "boot configuration block: checksum %08x, computed %08x; not used\n", stored, computed);
        return false;
    }
    return true;
}

// Reads the block back: what was written must be there, with a valid checksum.
bool verifyWritten(int fd, const uint8_t* block)
{
    uint8_t back[kSize];
    size_t got = 0;
    while (got < kSize) {
        // pread may deliver less than asked, so reading goes on from the bytes already received.
        // An end of file before 8192 bytes counts as a failure.
        ssize_t n = pread(fd, back + got, kSize - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return std::memcmp(back, block, kSize) == 0 && loadBe32(back + kChecksumOffset) == checksum(back);
}

// The board's flash partition: unlock, erase the blocks under the configuration,
// write it in place.
bool writeFlash(int fd, const uint8_t* block)
{
    mtd_info_user info{};
    if (ioctl(fd, MEMGETINFO, &info) != 0 || info.erasesize == 0)
        return false;
    // The unlock spans the whole partition and must precede the erase, since locked flash refuses
    // it.
    erase_info_user whole{0, info.size};
    if (ioctl(fd, MEMUNLOCK, &whole) != 0)
        return false;
    // Flash is erased in whole blocks, so the size is rounded up: an erase size of 4096 gives
    // 8192, one of 131072 gives 131072.
    uint32_t eraseLength = (static_cast<uint32_t>(kSize) + info.erasesize - 1) / info.erasesize * info.erasesize;
    erase_info_user erase{0, eraseLength};
    if (ioctl(fd, MEMERASE, &erase) != 0)
        return false;
    return writeAllAt(fd, block, kSize, 0) && verifyWritten(fd, block);
}

// A partition image on the PC: a new file with the block and the rest of the old
// image, read back and renamed over it, so a reader never sees a half-written or
// bad block and a failed write leaves the old image in place.
bool replaceImage(const std::string& path, int oldFd, const struct stat& old, const uint8_t* block)
{
    // The temporary file is in the same directory, because rename can replace a file in one step
    // only within a file system.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = writeAllAt(fd, block, kSize, 0);
    uint8_t chunk[8192];
    // The copy starts behind the block, whose new content has just been written.
    off_t offset = kSize;
    while (ok) {
        ssize_t n = pread(oldFd, chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero is the end of the old image and means success; a negative result is a read
            // error.
            ok = n == 0;
            break;
        }
        ok = writeAllAt(fd, chunk, static_cast<size_t>(n), offset);
        offset += n;
    }
    // mkstemp creates the file for its owner only, so the old mode is copied. fsync comes before
    // the rename so that the new name does not reach the disk ahead of its data.
    ok = ok && fchmod(fd, old.st_mode & 07777) == 0 && fsync(fd) == 0 && verifyWritten(fd, block);
    // close stands first so that it runs even after a failure.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

// The checksum is renewed in the caller's block before writing, as the changed value has made the
// old one invalid. The kind of node decides the method: character device or regular file. Anything
// else is refused.
bool rewriteBlock(uint8_t* block)
{
    storeBe32(block + kChecksumOffset, checksum(block));
    std::string path = devicePath(kNode);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && S_ISCHR(st.st_mode))
        ok = writeFlash(fd, block);
    else if (ok && S_ISREG(st.st_mode))
        ok = replaceImage(path, fd, st, block);
    else
        ok = false;
    close(fd);
    return ok;
}

// _redBootCfg_getConfig with the item's type returned as well.
int getItem(const char* name, void* out, uint8_t* type)
{
    if (name == nullptr || out == nullptr)
        return -1;
    // Any failure to load the block, whether opening, reading or checking it, becomes -2; a
    // missing name is -3.
    uint8_t block[kSize];
    if (_redBootCfg_initConfig(block) != 0)
        return -2;
    ItemPlace item;
    if (findItem(block, name, item) != Lookup::Found)
        return -3;
    copyValueOut(block, item, out);
    if (type != nullptr)
        *type = item.type;
    return 0;
}

} // namespace

// Both the item walk and BootBlockImage rely on these lengths, so a changed value would shift
// every item behind it. An Ethernet address occupies 8 bytes although only 6 are used.
int _redBootCfg_getConfigLen(int type)
{
    switch (type) {
    case kBoolean:
    case kInteger:
    case kIpAddress:
        return 4;
    case kString:
    case kNetworkPort:
        return 128;
    case kScript:
        return 512;
    case kEthernetAddress:
        return 8;
    default:
        return 0;
    }
}

// The buffer must hold kSize bytes and may be partly filled on failure. -1 means the node cannot
// be opened, -2 a short read or a failed check.
int _redBootCfg_initConfig(unsigned char* buffer)
{
    int fd = open(devicePath(kNode).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t got = 0;
    while (got < kSize) {
        ssize_t n = read(fd, buffer + got, kSize - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got < kSize || !trusted(buffer))
        return -2;
    return 0;
}

int _redBootCfg_getConfig(const char* name, void* out) { return getItem(name, out, nullptr); }

// Only existing items can be changed; an unknown name gives -4, and -3 means the write failed. The
// item's type decides how many bytes are read from value.
int _redBootCfg_setConfig(const char* name, const void* value)
{
    if (name == nullptr || value == nullptr)
        return -1;
    uint8_t block[kSize];
    if (_redBootCfg_initConfig(block) != 0)
        return -2;
    ItemPlace item;
    if (findItem(block, name, item) != Lookup::Found)
        return -4;
    copyValueIn(block, item, value);
    return rewriteBlock(block) ? 0 : -3;
}

int BootIdentityCache::macAddress(unsigned char out[6])
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (!mac_.valid) {
        // The type is known only after the copy, so the buffer has room for the longest value.
        uint8_t value[kMaxValueLength];
        uint8_t type = 0;
        int rc = getItem(kMacAddressKey, value, &type);
        if (rc != 0)
            return rc;
        // An item of the wrong type is reported like a missing one. Failures are not cached, so
        // the next call reads the block again.
        if (type != kEthernetAddress)
            return -3;
        std::memcpy(mac_.value.bytes, value, sizeof mac_.value.bytes);
        mac_.valid = true;
    }
    std::memcpy(out, mac_.value.bytes, sizeof mac_.value.bytes);
    return 0;
}

int BootIdentityCache::word(const char* key, Item<int32_t>& item, int32_t* out)
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (!item.valid) {
        uint8_t value[kMaxValueLength];
        uint8_t type = 0;
        int rc = getItem(key, value, &type);
        if (rc != 0)
            return rc;
        if (!isWordType(type))
            return -3;
        std::memcpy(&item.value, value, sizeof item.value);
        item.valid = true;
    }
    *out = item.value;
    return 0;
}

// The mutex is held during the write, so no reader of this cache can store the old value again.
// The entry is dropped rather than updated, and the next read fetches it from the block. A failed
// write leaves the entry as it was.
int BootIdentityCache::setWord(const char* key, Item<int32_t>& item, int32_t value)
{
    std::lock_guard<std::mutex> hold(mutex_);
    int rc = _redBootCfg_setConfig(key, &value);
    if (rc == 0)
        item.valid = false;
    return rc;
}

int BootIdentityCache::serialNumber(uint16_t* out)
{
    int32_t word;
    int rc = this->word(kSerialNumberKey, serial_, &word);
    if (rc == 0)
        *out = static_cast<uint16_t>(word & 0xFFFF);
    // Only the low 16 bits are returned: a stored 70000 would read as 4464. On failure out is not
    // written.
    return rc;
}

int BootIdentityCache::biosVersion(int32_t* out) { return word(kBiosVersionKey, bios_, out); }
int BootIdentityCache::mpFlag(int32_t* out) { return word(kMpFlagKey, mpFlag_, out); }
int BootIdentityCache::burnTime(int32_t* out) { return word(kBurnTimeKey, burnTime_, out); }
int BootIdentityCache::setMpFlag(int32_t value) { return setWord(kMpFlagKey, mpFlag_, value); }
int BootIdentityCache::setBurnTime(int32_t value) { return setWord(kBurnTimeKey, burnTime_, value); }

namespace {
BootIdentityCache& processCache()
{
    // Created on first use, which C++ guarantees to happen once even with several threads.
    static BootIdentityCache cache;
    return cache;
}
} // namespace

int redBootCfg_getMacAddr(unsigned char out[6]) { return processCache().macAddress(out); }
int redBootCfg_getSerialNo(uint16_t* out) { return processCache().serialNumber(out); }
int redBootCfg_getBiosVersion(int32_t* out) { return processCache().biosVersion(out); }
int redBootCfg_getMPFlag(int32_t* out) { return processCache().mpFlag(out); }
int redBootCfg_getBurnTime(int32_t* out) { return processCache().burnTime(out); }
int redBootCfg_setMPFlag(int32_t value) { return processCache().setMpFlag(value); }
int redBootCfg_setBurnTime(int32_t value) { return processCache().setBurnTime(value); }
