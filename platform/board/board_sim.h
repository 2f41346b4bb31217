#pragma once
#include "byte_order.h"

#include <cstddef>
#include <cstdint>

// The PC's board: where a driver node in the device root is a regular file, the
// file itself holds that device's state, so every process of one device root sees
// one board. The layouts below are this simulation's own.
//   /dev/dumbio     DigitalIoState
//   /dev/adv7180-0  DecoderState (bank 0 is what I2C reaches)
//   /dev/eeprom     the EEPROM image, kEepromImageSize bytes (also behind I2C)
//   /dev/i2c_mux    any regular file; transfers go to the two files above
// A state file of the wrong length is reported and not used.
namespace boardsim {

struct DigitalIoState {
    be32 outputWord;
    be32 inputWord;  // raw: the inputs start at bit 8
    be32 sysLedBlink;
    be32 kernelVersion;
    be32 firmwareVersion;
};
static_assert(sizeof(DigitalIoState) == 20);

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
bool loadDecoder(DecoderState& out);
bool storeDecoder(const DecoderState& state);

} // namespace boardsim
