#pragma once
#include "byte_order.h"

#include <cstddef>
#include <cstdint>
#include <linux/ioctl.h>

// Requests and records of the board drivers outside the system: the digital I/O
// and LED driver, the I2C multiplexer, the video decoder's driver and the EEPROM
// driver. Multi-byte fields travel big-endian, as on the board.
namespace board {

// Device nodes (resolved under the device root).
constexpr const char* kDigitalIoNode = "/dev/dumbio";
constexpr const char* kI2cMuxNode = "/dev/i2c_mux";
constexpr const char* kDecoderNode = "/dev/adv7180-0";
constexpr const char* kEepromNode = "/dev/eeprom";

// ---- I2C multiplexer ----

enum I2cDirection : uint8_t { kI2cWrite = 0, kI2cRead = 1 };

struct I2cTransfer {
    be32 bus;
    uint8_t device;    // 7-bit address
    uint8_t direction; // I2cDirection
    uint8_t reg;
    uint8_t data; // written, or returned by a read
};
static_assert(sizeof(I2cTransfer) == 8);
static_assert(offsetof(I2cTransfer, device) == 4 && offsetof(I2cTransfer, data) == 7);

constexpr int kI2cMaxPairs = 20;

struct I2cBlockTransfer {
    be32 bus;
    uint8_t count; // register/data pairs, at most kI2cMaxPairs
    uint8_t device;
    uint8_t direction;
    uint8_t pairs[2 * kI2cMaxPairs]; // register, data, register, data...
    uint8_t padding;
};
static_assert(sizeof(I2cBlockTransfer) == 48);
static_assert(offsetof(I2cBlockTransfer, count) == 4 && offsetof(I2cBlockTransfer, pairs) == 7);

constexpr unsigned long kI2cTransferRequest = _IOWR(0xF2, 4, I2cTransfer);
constexpr unsigned long kI2cBlockRequest = _IOWR(0xF2, 5, I2cBlockTransfer);
static_assert(kI2cTransferRequest == 0xC008F204 && kI2cBlockRequest == 0xC030F205);

// Devices on the bus.
constexpr uint32_t kDecoderBus = 0;
constexpr uint8_t kDecoderAddress = 0x21;
constexpr uint32_t kEepromBus = 0x90000;
constexpr uint8_t kEepromAddress = 0x50;

// ---- video decoder ----

// Registers reached over I2C.
constexpr uint8_t kDecoderInputControl = 0x00;
constexpr uint8_t kDecoderContrast = 0x08;
constexpr uint8_t kDecoderBrightness = 0x0A;
constexpr uint8_t kDecoderHue = 0x0B;
constexpr uint8_t kDecoderStatus = 0x10; // bit 0 in sync, bits 1-3 detected format

enum DecoderBankedOperation : uint8_t {
    kBankedRead0 = 2,
    kBankedWrite0 = 3,
    kBankedRead1 = 4,
    kBankedWrite1 = 5,
};

struct DecoderBankedAccess {
    uint8_t reg;
    uint8_t data;
    uint8_t operation; // DecoderBankedOperation
    uint8_t unused;
};
static_assert(sizeof(DecoderBankedAccess) == 4);

// Saturation requests carry one 32-bit word holding the byte value.
constexpr unsigned long kDecoderSetSaturation = _IOW(0xF3, 8, be32);
constexpr unsigned long kDecoderGetSaturation = _IOR(0xF3, 9, be32);
constexpr unsigned long kDecoderBankedRequest = _IOWR(0xF3, 5, DecoderBankedAccess);
static_assert(kDecoderSetSaturation == 0x4004F308 && kDecoderGetSaturation == 0x8004F309);
static_assert(kDecoderBankedRequest == 0xC004F305);

// ---- digital I/O and LED driver (each request moves one be32 word) ----

constexpr unsigned long kDioKernelVersion = _IOR(0xF1, 9, be32);
constexpr unsigned long kDioFirmwareVersion = _IOR(0xF1, 10, be32);
constexpr unsigned long kDioReadOutputs = _IOR(0xF1, 14, be32);
constexpr unsigned long kDioWriteOutputs = _IOW(0xF1, 15, be32);
constexpr unsigned long kDioReadInputs = _IOR(0xF1, 16, be32);
constexpr unsigned long kDioSetSysLedBlink = _IOW(0xF1, 17, be32);
constexpr unsigned long kDioGetSysLedBlink = _IOR(0xF1, 18, be32);
static_assert(kDioKernelVersion == 0x8004F109 && kDioFirmwareVersion == 0x8004F10A);
static_assert(kDioReadOutputs == 0x8004F10E && kDioWriteOutputs == 0x4004F10F);
static_assert(kDioReadInputs == 0x8004F110);
static_assert(kDioSetSysLedBlink == 0x4004F111 && kDioGetSysLedBlink == 0x8004F112);

constexpr int kDioInputShift = 8; // the inputs start at bit 8 of the input word

// The relay switch: the argument is the relay's output line.
constexpr unsigned long kDioRelayClose = _IOW(0xF1, 1, be32);
constexpr unsigned long kDioRelayOpen = _IOW(0xF1, 2, be32);
static_assert(kDioRelayClose == 0x4004F101 && kDioRelayOpen == 0x4004F102);
constexpr uint32_t kRelay1Line = 9;
constexpr uint32_t kRelay2Line = 8;

// The input watcher's requests: a start word, a mode word read once, and the
// watch word, whose request also paces the watcher's loop. The system word it
// reads on every pass is the digital-output word (kDioReadOutputs).
constexpr unsigned long kDioWatchStart = _IOW(0xF1, 11, be32);
constexpr unsigned long kDioWatchMode = _IOR(0xF1, 12, be32);
constexpr unsigned long kDioReadWatchWord = _IOR(0xF1, 13, be32);
static_assert(kDioWatchStart == 0x4004F10B && kDioWatchMode == 0x8004F10C);
static_assert(kDioReadWatchWord == 0x8004F10D);

// Watch-word bits; n is 1 or 2.
constexpr int watchInputBit(int n) { return 29 + n; }        // digital input n
constexpr int watchRelayBit(int n) { return 25 + n; }        // relay n, 0 = closed
constexpr int watchRelayChangedBit(int n) { return 17 + n; } // relay n switched since the last read
constexpr int watchPowerBit(int n) { return 30 - n; }        // power input n
constexpr int kWatchAudioTestBit = 25;                       // audio-test switch, 0 = active

// System-word bits (the digital-output word).
constexpr uint32_t kSystemStatusMask = 0x2400;
constexpr uint32_t kSystemStatusRunning = 0x2000; // '1'
constexpr uint32_t kSystemStatusIdle = 0x2400;    // '0'
constexpr uint32_t kSystemStatusAlert = 0x0400;   // '2'

// Digital-output word bits.
constexpr int kOutputLedBase = 9; // output LED n is bit 9 + n
constexpr int kFaultLedBit = 11;  // 0 = on
constexpr int kPtzLedBit = 14;    // 0 = on
constexpr uint32_t kDebugLedMask = 0xF0;
constexpr int kDebugLedShift = 4;
constexpr uint32_t kBoardIdLines = 0xC003;  // bits 0, 1, 14, 15
constexpr uint32_t kUartModeLines = 0x000E; // bits 1 to 3

// ---- EEPROM driver ----

struct EepromRequest {
    be32 count; // bytes to read
    uint8_t data[64];
    uint8_t address;
    uint8_t unused[3];
};
static_assert(sizeof(EepromRequest) == 72);
static_assert(offsetof(EepromRequest, data) == 4 && offsetof(EepromRequest, address) == 68);

constexpr unsigned long kEepromReadRequest = _IOWR(0xF4, 1, EepromRequest);
static_assert(kEepromReadRequest == 0xC048F401);

} // namespace board
