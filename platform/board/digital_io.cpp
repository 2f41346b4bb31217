/*
 * Reads and changes the board's digital lines by sending one-word requests to the driver node.
 * Plain reads and the blink setting go through readWord and writeWord, while changes to some
 * output bits meet in changeOutputs, which reads, edits and writes the output word under one lock.
 * Nothing is kept between calls: a local BoardNode serves one call, and a failure prints a message
 * and returns -1 to the caller's helper.
 */
#include "digital_io.h"

#include "board_node.h"
#include "board_requests.h"

#include <cstdio>

using namespace board;

namespace {

constexpr int kWordBits = 32;

bool openDriver(BoardNode& node)
{
    if (node.isOpen())
        return true;
    std::printf("open gpio device error\n");
    return false;
}

// Reads one word with the request; prints failMessage when the request fails.
int readWord(unsigned long code, const char* failMessage, unsigned int* out)
{
    BoardNode node(kDigitalIoNode);
    if (!openDriver(node))
        return -1;
    be32 word;
    if (node.request(code, &word) < 0) {
        std::printf("%s", failMessage);
        return -1;
    }
    *out = word;
    return 0;
}

int writeWord(unsigned long code, const char* failMessage, unsigned int value)
{
    BoardNode node(kDigitalIoNode);
    if (!openDriver(node))
        return -1;
    be32 word = value;
    if (node.request(code, &word) < 0) {
        std::printf("%s", failMessage);
        return -1;
    }
    return 0;
}

// Output word := (word | set) & ~clear, under the output word's lock.
int changeOutputs(unsigned int set, unsigned int clear)
{
    BoardNode node(kDigitalIoNode);
    if (!openDriver(node))
        return -1;
    // The lock must come before the read, since a word read earlier could be stale by the time it
    // is written back.
    if (node.lockExclusive() < 0) {
        std::printf("lock DOs failed\n");
        return -1;
    }
    be32 word;
    if (node.request(kDioReadOutputs, &word) < 0) {
        std::printf("read DOs failed\n");
        return -1;
    }
    // Clear is applied last, so a bit in both masks ends low; the board id and serial mode
    // selectors rely on this.
    word = (word | set) & ~clear;
    if (node.request(kDioWriteOutputs, &word) < 0) {
        std::printf("write DOs failed\n");
        return -1;
    }
    return 0;
}

bool validBit(int bit) { return bit >= 0 && bit < kWordBits; }

unsigned int bitMask(int bit) { return 1u << bit; }

int inputBit(int bit, int* out)
{
    // The raw word has 32 bits and the inputs start at bit 8, so input 23 is the last and 24 is
    // refused.
    if (!validBit(bit + kDioInputShift))
        return -1;
    unsigned int inputs;
    if (ioc_all_di_read(&inputs) < 0)
        return -1;
    *out = (inputs >> bit) & 1;
    return 0;
}

} // namespace

int ioc_all_do_read(unsigned int* out) { return readWord(kDioReadOutputs, "read DOs failed\n", out); }

int ioc_all_do_write(unsigned int word)
{
    BoardNode node(kDigitalIoNode);
    if (!openDriver(node))
        return -1;
    // A whole-word write needs the lock too, or it could land between another caller's read and
    // write and be overwritten by that stale word.
    if (node.lockExclusive() < 0) {
        std::printf("lock DOs failed\n");
        return -1;
    }
    be32 value = word;
    if (node.request(kDioWriteOutputs, &value) < 0) {
        std::printf("write DOs failed\n");
        return -1;
    }
    return 0;
}

int ioc_all_di_read(unsigned int* out)
{
    unsigned int word;
    if (readWord(kDioReadInputs, "read DIs failed\n", &word) < 0)
        return -1;
    *out = word >> kDioInputShift;
    return 0;
}

int ioc_di_get(int n, int* out) { return inputBit(n, out); }
// Power inputs follow the two digital inputs; without the sign check, n = -1 would read input 1.
int ioc_pwr_get(int n, int* out) { return n < 0 ? -1 : inputBit(n + 2, out); }

int ioc_led_do_sethigh(int n)
{
    if (n < 0 || !validBit(kOutputLedBase + n))
        return -1;
    return changeOutputs(bitMask(kOutputLedBase + n), 0);
}

int ioc_led_do_setlow(int n)
{
    if (n < 0 || !validBit(kOutputLedBase + n))
        return -1;
    return changeOutputs(0, bitMask(kOutputLedBase + n));
}

int ioc_led_debug_set(int value)
{
    // lit holds the bits to raise and the rest of the mask is cleared, so 0x15 keeps 5 and gives
    // 0x50.
    unsigned int lit = (static_cast<unsigned int>(value) & 0xF) << kDebugLedShift;
    return changeOutputs(lit, kDebugLedMask & ~lit);
}

// The fault and PTZ LEDs are active low: clearing the bit lights them.
int ioc_led_fault_seton() { return changeOutputs(0, bitMask(kFaultLedBit)); }
int ioc_led_fault_setoff() { return changeOutputs(bitMask(kFaultLedBit), 0); }
void ioc_led_ptz_seton() { changeOutputs(0, bitMask(kPtzLedBit)); }
void ioc_led_ptz_setoff() { changeOutputs(bitMask(kPtzLedBit), 0); }

int ioc_board_idsel(int n)
{
    if (!validBit(n))
        return -1;
    // All id lines go high, then line n goes low; from 0, id 1 gives 0xC001.
    return changeOutputs(kBoardIdLines, bitMask(n));
}

int ioc_set_uart_mode(int mode)
{
    if (!validBit(mode))
        return -1;
    return changeOutputs(kUartModeLines, bitMask(mode));
}

int ioc_get_uart_mode(int* out)
{
    unsigned int word;
    if (ioc_all_do_read(&word) < 0)
        return -1;
    // The selected mode line is the low one: 0x000C shifts to 6, which is mode 1.
    switch ((word & kUartModeLines) >> 1) {
    case 0x6:
        *out = 1;
        break; // only bit 1 low
    case 0x5:
        *out = 2;
        break; // only bit 2 low
    case 0x3:
        *out = 3;
        break; // only bit 3 low
    default:
        *out = 0;
        break;
    }
    return 0;
}

int ioc_sysled_set_blink(unsigned int mode) { return writeWord(kDioSetSysLedBlink, "set sysled failed\n", mode); }
int ioc_sysled_get_blink(unsigned int* out) { return readWord(kDioGetSysLedBlink, "get sysled failed\n", out); }

int ioc_get_kernel_ver(unsigned int* out) { return readWord(kDioKernelVersion, "read kernel version failed\n", out); }

int ioc_get_firmware_ver(unsigned int* out)
{
    return readWord(kDioFirmwareVersion, "read firmware version failed\n", out);
}
