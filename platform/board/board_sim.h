#pragma once
#include "byte_order.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// The PC's board: where a driver node in the device root is a regular file, the
// file itself holds that device's state, so every process of one device root sees
// one board. The layouts below are this simulation's own.
//   /dev/dumbio     DigitalIoState
//   /dev/adv7180-0  DecoderState (bank 0 is what I2C reaches)
//   /dev/eeprom     the EEPROM image, kEepromImageSize bytes (also behind I2C)
//   /dev/i2c_mux    any regular file; transfers go to the two files above
// A state file of the wrong length is reported and not used.
namespace boardsim {

// Input n (0-based) is bit kDioInputShift + n of inputWord; digital input 1 and 2
// are inputs 0 and 1, power input 1 and 2 are inputs 2 and 3.
struct DigitalIoState {
    be32 outputWord;
    be32 inputWord; // raw: the inputs start at bit 8
    be32 sysLedBlink;
    be32 kernelVersion;
    be32 firmwareVersion;
    be32 relaysClosed;  // bit n - 1: relay n closed
    be32 relaysChanged; // bit n - 1: relay n switched since the watch word was last read
    be32 switches;      // kAudioTestActive
    be32 watchStart;    // the input watcher's start word
};
static_assert(sizeof(DigitalIoState) == 36);

constexpr uint32_t kAudioTestActive = 0x1;

// Raw input-word bits of the lines a person or a test sets (n is 1 or 2).
constexpr uint32_t digitalInputBit(int n) { return 1u << (8 + n - 1); }
constexpr uint32_t powerInputBit(int n) { return 1u << (8 + 2 + n - 1); }

// The watch word the input watcher reads (board_requests.h bits).
uint32_t watchWord(const DigitalIoState& state);

constexpr int kDecoderBankSize = 256;

struct DecoderState {
    uint8_t bank[2][kDecoderBankSize];
    be32 saturation;
};
static_assert(sizeof(DecoderState) == 516);

constexpr size_t kEepromImageSize = 256;

// The request on an open simulated node (BoardNode's seam). lockHeld: the caller
// already holds the node's exclusive lock. 0, or -1 with errno set.
int request(const char* devicePathOfNode, int fd, unsigned long code, void* arg, bool lockHeld);

// Whole-state access under the file's lock, for the image tool and tests.
bool loadDigitalIo(DigitalIoState& out);
bool storeDigitalIo(const DigitalIoState& state);
// Read, change and write back under one hold of the lock.
bool updateDigitalIo(const std::function<void(DigitalIoState&)>& change);
bool loadDecoder(DecoderState& out);
bool storeDecoder(const DecoderState& state);

} // namespace boardsim
