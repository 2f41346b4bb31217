/*
 * Plays the board drivers on state files: a request reads the record in the node's file, answers
 * from it or writes the change back, and holds the file's flock meanwhile. request() picks the
 * handler by node path; I2C transfers are led on to the decoder's or the EEPROM's file. Failures
 * return -1 with errno set, as an ioctl would. The load, store and update functions reach the same
 * files from outside the request path and take the same lock.
 */
#include "board_sim.h"

#include "board_requests.h"
#include "device_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace boardsim {
namespace {

using namespace board;

// The board driver answers the watch word at its own pace; the watcher's loop
// relies on that instead of sleeping.
constexpr auto kWatchWordPace = std::chrono::milliseconds(20);

// Holds the state file's flock for one request unless the caller holds it already.
class StateLock {
public:
    // Locking the caller's descriptor again would succeed, but the unlock in the destructor would
    // then end the caller's own lock early. With fd_ at -1 both steps do nothing.
    StateLock(int fd, bool alreadyHeld) : fd_(alreadyHeld ? -1 : fd)
    {
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~StateLock()
    {
        if (fd_ >= 0) {
            // The result of a request is already decided when the lock is released, so the errno
            // that belongs to it has to survive the unlock.
            int saved = errno;
            flock(fd_, LOCK_UN);
            errno = saved;
        }
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    int fd_;
};

// The length is the only check of the file's format. A file of another size is refused whole,
// since its fields could lie at other offsets.
bool hasLength(int fd, size_t length, const char* node)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    if (static_cast<size_t>(st.st_size) != length) {
        std::fprintf(stderr, "board simulation: %s holds %lld bytes, not %zu; not used\n", node,
                     static_cast<long long>(st.st_size), length);
        errno = EIO;
        return false;
    }
    return true;
}

bool readAt(int fd, void* buffer, size_t length, off_t offset)
{
    ssize_t n = pread(fd, buffer, length, offset);
    if (n == static_cast<ssize_t>(length))
        return true;
    // A short transfer is no error to pread and sets no errno, so one is supplied; after a real
    // error its own errno stays.
    if (n >= 0)
        errno = EIO;
    return false;
}

bool writeAt(int fd, const void* buffer, size_t length, off_t offset)
{
    ssize_t n = pwrite(fd, buffer, length, offset);
    if (n == static_cast<ssize_t>(length))
        return true;
    if (n >= 0)
        errno = EIO;
    return false;
}

// The file holds the bytes of the record as they lie in memory, so changing the struct changes the
// file format and makes existing files fail the length check.
template <typename Record>
bool readRecord(int fd, Record& record, const char* node)
{
    return hasLength(fd, sizeof record, node) && readAt(fd, &record, sizeof record, 0);
}

// Needs the file's lock held and arg pointing to one be32 word, which reads fill and writes
// supply. Writes of a single setting touch only its own field in the file.
int digitalIoRequest(int fd, unsigned long code, void* arg)
{
    DigitalIoState state;
    if (!readRecord(fd, state, kDigitalIoNode))
        return -1;
    be32& word = *static_cast<be32*>(arg);
    switch (code) {
    case kDioKernelVersion:
        word = state.kernelVersion;
        return 0;
    case kDioFirmwareVersion:
        word = state.firmwareVersion;
        return 0;
    case kDioReadOutputs:
        word = state.outputWord;
        return 0;
    case kDioReadInputs:
        word = state.inputWord;
        return 0;
    case kDioGetSysLedBlink:
        word = state.sysLedBlink;
        return 0;
    // The mode read returns the word last stored by kDioWatchStart.
    case kDioWatchMode:
        word = state.watchStart;
        return 0;
    case kDioReadWatchWord:
        // Built before relaysChanged is cleared, or the changed bits would never reach the reader.
        word = watchWord(state);
        if (uint32_t(state.relaysChanged) == 0)
            return 0;
        state.relaysChanged = 0; // the changed bits are read once
        return writeAt(fd, &state.relaysChanged, sizeof(be32), offsetof(DigitalIoState, relaysChanged)) ? 0 : -1;
    case kDioWatchStart:
        return writeAt(fd, &word, sizeof word, offsetof(DigitalIoState, watchStart)) ? 0 : -1;
    case kDioRelayClose:
    case kDioRelayOpen: {
        uint32_t line = word;
        if (line != kRelay1Line && line != kRelay2Line) {
            errno = EINVAL;
            return -1;
        }
        uint32_t bit = line == kRelay1Line ? 0x1 : 0x2;
        uint32_t closed = state.relaysClosed;
        uint32_t wanted = code == kDioRelayClose ? closed | bit : closed & ~bit;
        // Closing a closed relay is no switch and must not raise its changed bit. With relay 1
        // closed (1), closing relay 2 gives 1 | 2 = 3, which differs, so bit 1 is marked as
        // changed.
        if (wanted == closed)
            return 0;
        state.relaysClosed = wanted;
        state.relaysChanged = uint32_t(state.relaysChanged) | bit;
        return writeAt(fd, &state, sizeof state, 0) ? 0 : -1;
    }
    case kDioWriteOutputs:
        return writeAt(fd, &word, sizeof word, offsetof(DigitalIoState, outputWord)) ? 0 : -1;
    case kDioSetSysLedBlink:
        return writeAt(fd, &word, sizeof word, offsetof(DigitalIoState, sysLedBlink)) ? 0 : -1;
    default:
        // The errno an ioctl gives for a request the driver does not know.
        errno = ENOTTY;
        return -1;
    }
}

int decoderRequest(int fd, unsigned long code, void* arg)
{
    DecoderState state;
    if (!readRecord(fd, state, kDecoderNode))
        return -1;
    switch (code) {
    case kDecoderGetSaturation:
        *static_cast<be32*>(arg) = state.saturation;
        return 0;
    case kDecoderSetSaturation: {
        // Only the low byte counts, so 0x1FF is stored as 0xFF, still as a full 32-bit word.
        be32 value = *static_cast<be32*>(arg) & 0xFF;
        return writeAt(fd, &value, sizeof value, offsetof(DecoderState, saturation)) ? 0 : -1;
    }
    case kDecoderBankedRequest: {
        auto& access = *static_cast<DecoderBankedAccess*>(arg);
        // An unknown operation falls to bank 0 here, but the switch refuses it before the offset
        // is used.
        int bank = (access.operation == kBankedRead1 || access.operation == kBankedWrite1) ? 1 : 0;
        off_t offset = bank * kDecoderBankSize + access.reg;
        switch (access.operation) {
        case kBankedRead0:
        case kBankedRead1:
            access.data = state.bank[bank][access.reg];
            return 0;
        case kBankedWrite0:
        case kBankedWrite1:
            return writeAt(fd, &access.data, 1, offset) ? 0 : -1;
        default:
            errno = EINVAL;
            return -1;
        }
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}

int eepromRequest(int fd, unsigned long code, void* arg)
{
    if (code != kEepromReadRequest) {
        errno = ENOTTY;
        return -1;
    }
    if (!hasLength(fd, kEepromImageSize, kEepromNode))
        return -1;
    auto& request = *static_cast<EepromRequest*>(arg);
    uint32_t count = request.count;
    // The count is tested first, so the sum cannot overflow: it is at most 255 + 64. A count of 0
    // passes and reads nothing.
    if (count > sizeof request.data || request.address + count > kEepromImageSize) {
        errno = EINVAL;
        return -1;
    }
    return readAt(fd, request.data, count, request.address) ? 0 : -1;
}

// A device on the simulated I2C bus: a range of one state file.
struct I2cTarget {
    const char* node;
    // Length the state file must have before a register is touched.
    size_t fileLength;
    off_t base; // register 0
};

bool findI2cTarget(uint32_t bus, uint8_t device, I2cTarget& out)
{
    if (bus == kDecoderBus && device == kDecoderAddress) {
        // Register 0 is the first byte of the bank array, so I2C reads see the same bytes as
        // banked reads of bank 0.
        out = {kDecoderNode, sizeof(DecoderState), offsetof(DecoderState, bank)};
        return true;
    }
    if (bus == kEepromBus && device == kEepromAddress) {
        out = {kEepromNode, kEepromImageSize, 0};
        return true;
    }
    errno = ENXIO; // nothing answers at that address
    return false;
}

// Moves count register/data pairs between the caller and the target device.
int i2cTransfer(uint32_t bus, uint8_t device, uint8_t direction, uint8_t* pairs, int count)
{
    I2cTarget target;
    if (!findI2cTarget(bus, device, target))
        return -1;
    if (direction != kI2cRead && direction != kI2cWrite) {
        errno = EINVAL;
        return -1;
    }
    // Opens the target's own file, not the multiplexer node. A missing file looks to the caller
    // like a device that does not answer.
    int fd = open(devicePath(target.node).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        errno = ENXIO;
        return -1;
    }
    int rc = -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // One lock covers all the pairs, so a block is not mixed with another process's changes.
        // This is a new descriptor: a caller holding the lock on the target's node through another
        // one would wait here forever.
        StateLock lock(fd, false);
        if (hasLength(fd, target.fileLength, target.node)) {
            rc = 0;
            for (int i = 0; i < count && rc == 0; ++i) {
                uint8_t* pair = pairs + 2 * i;
                off_t offset = target.base + pair[0];
                // The register selects the offset and the byte after it is the data. The loop
                // stops at the first failure, and the pairs before it stay done.
                bool ok = direction == kI2cRead ? readAt(fd, pair + 1, 1, offset) : writeAt(fd, pair + 1, 1, offset);
                rc = ok ? 0 : -1;
            }
        }
    } else {
        errno = ENXIO;
    }
    int saved = errno;
    close(fd);
    errno = saved;
    return rc;
}

int i2cRequest(unsigned long code, void* arg)
{
    if (code == kI2cTransferRequest) {
        auto& t = *static_cast<I2cTransfer*>(arg);
        // A single transfer runs as a block of one pair. The data byte is copied back only on
        // success; after a write it is unchanged.
        uint8_t pair[2] = {t.reg, t.data};
        if (i2cTransfer(t.bus, t.device, t.direction, pair, 1) != 0)
            return -1;
        t.data = pair[1];
        return 0;
    }
    if (code == kI2cBlockRequest) {
        auto& t = *static_cast<I2cBlockTransfer*>(arg);
        // Keeps the loop over the pairs inside the fixed array of 40 bytes.
        if (t.count > kI2cMaxPairs) {
            errno = EINVAL;
            return -1;
        }
        return i2cTransfer(t.bus, t.device, t.direction, t.pairs, t.count);
    }
    errno = ENOTTY;
    return -1;
}

template <typename Record>
bool loadState(const char* node, Record& out)
{
    int fd = open(devicePath(node).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok;
    {
        // The inner block ends the lock while the descriptor is still open; after close the unlock
        // would act on an invalid number.
        StateLock lock(fd, false);
        ok = readRecord(fd, out, node);
    }
    close(fd);
    return ok;
}

template <typename Record>
bool storeState(const char* node, const Record& state)
{
    int fd = open(devicePath(node).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok;
    {
        StateLock lock(fd, false);
        // Sets the exact length that later reads insist on, whether the file is new or held
        // something longer.
        ok = ftruncate(fd, sizeof state) == 0 && writeAt(fd, &state, sizeof state, 0);
    }
    close(fd);
    return ok;
}

} // namespace

// Builds the word from the stored inputs and relays. With no inputs, both relays open and the
// audio test off, bits 25, 26 and 27 are set: 0x0E000000. Closing relay 1 clears bit 26 and sets
// its changed bit 18, giving 0x0A040000 until the next read clears the changed bit.
uint32_t watchWord(const DigitalIoState& state)
{
    const uint32_t inputs = state.inputWord;
    const uint32_t closed = state.relaysClosed;
    const uint32_t changed = state.relaysChanged;
    uint32_t word = 0;
    for (int n = 1; n <= 2; ++n) {
        if (inputs & digitalInputBit(n))
            word |= 1u << watchInputBit(n);
        // Power bits count down, input 1 at bit 29 and input 2 at 28, while the digital inputs
        // count up from bit 30.
        if (inputs & powerInputBit(n))
            word |= 1u << watchPowerBit(n);
        if (!(closed & (1u << (n - 1))))
            word |= 1u << watchRelayBit(n); // active low
        if (changed & (1u << (n - 1)))
            word |= 1u << watchRelayChangedBit(n);
    }
    if (!(uint32_t(state.switches) & kAudioTestActive))
        word |= 1u << kWatchAudioTestBit; // active low
    return word;
}

int request(const char* devicePathOfNode, int fd, unsigned long code, void* arg, bool lockHeld)
{
    std::string node(devicePathOfNode);
    if (node == kI2cMuxNode)
        return i2cRequest(code, arg); // each target file is locked on its own
    // The pause comes before the lock is taken, so a polling watcher does not keep other processes
    // out. A caller already holding the lock gets its answer without the pause.
    if (node == kDigitalIoNode && code == kDioReadWatchWord && !lockHeld)
        std::this_thread::sleep_for(kWatchWordPace);
    // lockHeld must be true only if this very descriptor carries the lock; otherwise the request
    // would run unlocked.
    StateLock lock(fd, lockHeld);
    if (node == kDigitalIoNode)
        return digitalIoRequest(fd, code, arg);
    if (node == kDecoderNode)
        return decoderRequest(fd, code, arg);
    if (node == kEepromNode)
        return eepromRequest(fd, code, arg);
    errno = ENOTTY;
    return -1;
}

bool loadDigitalIo(DigitalIoState& out) { return loadState(kDigitalIoNode, out); }
bool storeDigitalIo(const DigitalIoState& state) { return storeState(kDigitalIoNode, state); }

// Reads, changes and writes the record under one lock, so no other request slips in between. The
// change function must not use a request or another function here that locks this node: that opens
// the file anew and would wait for this lock forever. The file has to exist already.
bool updateDigitalIo(const std::function<void(DigitalIoState&)>& change)
{
    int fd = open(devicePath(kDigitalIoNode).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok;
    {
        StateLock lock(fd, false);
        DigitalIoState state;
        ok = readRecord(fd, state, kDigitalIoNode);
        if (ok) {
            change(state);
            ok = writeAt(fd, &state, sizeof state, 0);
        }
    }
    close(fd);
    return ok;
}
bool loadDecoder(DecoderState& out) { return loadState(kDecoderNode, out); }
bool storeDecoder(const DecoderState& state) { return storeState(kDecoderNode, state); }

} // namespace boardsim
