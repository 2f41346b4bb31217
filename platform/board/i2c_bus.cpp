/*
 * Turns register reads and writes, single or in blocks, into request records for the multiplexer
 * driver. A call fills a zeroed record and hands it to muxRequest, whose node object lives for
 * that one request, so no open driver is carried from call to call. Block calls meet in
 * blockTransfer, which moves interleaved register/data pairs: the sequential forms build the pairs
 * from a first register, the random forms take them from the caller. The pair count has to be
 * checked before blockTransfer is entered, because it sizes the copies made there.
 */
#include "i2c_bus.h"

#include "board_node.h"
#include "board_requests.h"

#include <cstdio>
#include <cstring>

using namespace board;

namespace {

// Runs one request on a freshly opened multiplexer; -1 when it cannot be opened.
int muxRequest(unsigned long code, void* record)
{
    BoardNode mux(kI2cMuxNode);
    if (!mux.isOpen()) {
        std::printf("open i2c device error\n");
        return -1;
    }
    return mux.request(code, record);
}

// Precondition: count has passed validCount, since 2 * count bytes are copied here unchecked.
// pairs is both input and output: after a successful request the record's pairs replace the
// caller's, which is how read data comes back. On failure the buffer keeps its old contents.
int blockTransfer(uint32_t bus, uint8_t address, uint8_t direction, uint8_t* pairs, int count)
{
    I2cBlockTransfer t{};
    t.bus = bus;
    t.count = static_cast<uint8_t>(count);
    t.device = address;
    t.direction = direction;
    std::memcpy(t.pairs, pairs, 2 * count);
    int rc = muxRequest(kI2cBlockRequest, &t);
    if (rc < 0)
        return rc;
    std::memcpy(pairs, t.pairs, 2 * count);
    return 0;
}

bool validCount(int count) { return count >= 1 && count <= kI2cMaxPairs; }

} // namespace

int i2c_safe_write(uint32_t bus, uint8_t address, uint8_t reg, uint8_t value)
{
    I2cTransfer t{};
    t.bus = bus;
    t.device = address;
    t.direction = kI2cWrite;
    t.reg = reg;
    t.data = value;
    if (muxRequest(kI2cTransferRequest, &t) < 0) {
        std::printf("i2c write failed\n");
        return -1;
    }
    return 0;
}

int i2c_safe_read(uint32_t bus, uint8_t address, uint8_t reg, unsigned char* out)
{
    I2cTransfer t{};
    t.bus = bus;
    t.device = address;
    t.direction = kI2cRead;
    t.reg = reg;
    if (muxRequest(kI2cTransferRequest, &t) < 0) {
        std::printf("i2c read failed\n");
        return -1;
    }
    *out = t.data;
    return 0;
}

int i2c_safe_block_seq_read(uint32_t bus, uint8_t address, uint8_t firstRegister, int count, unsigned char* out)
{
    uint8_t pairs[2 * kI2cMaxPairs] = {};
    if (!validCount(count)) {
        std::printf("i2c block read failed\n");
        return -1;
    }
    // The register number is cut to 8 bits, so a run past 0xFF goes on at 0x00: first register
    // 0xFE with count 3 asks for 0xFE, 0xFF, 0x00.
    for (int i = 0; i < count; ++i)
        pairs[2 * i] = static_cast<uint8_t>(firstRegister + i);
    if (blockTransfer(bus, address, kI2cRead, pairs, count) < 0) {
        std::printf("i2c block read failed\n");
        return -1;
    }
    for (int i = 0; i < count; ++i)
        out[i] = pairs[2 * i + 1];
    return 0;
}

int i2c_safe_block_seq_write(uint32_t bus, uint8_t address, uint8_t firstRegister, int count, const unsigned char* data)
{
    uint8_t pairs[2 * kI2cMaxPairs] = {};
    if (!validCount(count)) {
        std::printf("i2c block write failed\n");
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        pairs[2 * i] = static_cast<uint8_t>(firstRegister + i);
        pairs[2 * i + 1] = data[i];
    }
    if (blockTransfer(bus, address, kI2cWrite, pairs, count) < 0) {
        std::printf("i2c block write failed\n");
        return -1;
    }
    return 0;
}

int i2c_safe_block_random_read(uint32_t bus, uint8_t address, int length, unsigned char* pairs)
{
    // Halving drops an odd last byte: length 5 gives 2 pairs, while length 1 gives 0 and is
    // refused by validCount.
    int count = length / 2;
    int rc = validCount(count) ? blockTransfer(bus, address, kI2cRead, pairs, count) : -1;
    if (rc < 0) {
        std::printf("i2c block read failed %d\n", rc);
        return -1;
    }
    return 0;
}

int i2c_safe_block_random_write(uint32_t bus, uint8_t address, int length, const unsigned char* pairs)
{
    uint8_t copy[2 * kI2cMaxPairs];
    int count = length / 2;
    if (!validCount(count)) {
        std::printf("i2c block write failed\n");
        return -1;
    }
    // blockTransfer copies the record back into the buffer it was given, so the caller's const
    // pairs go through a local copy.
    std::memcpy(copy, pairs, 2 * count);
    if (blockTransfer(bus, address, kI2cWrite, copy, count) < 0) {
        std::printf("i2c block write failed\n");
        return -1;
    }
    return 0;
}

int eeprom_read(uint8_t address, int count, unsigned char* out)
{
    return i2c_safe_block_seq_read(kEepromBus, kEepromAddress, address, count, out);
}

int eeprom_write(uint8_t address, int count, const unsigned char* data)
{
    return i2c_safe_block_seq_write(kEepromBus, kEepromAddress, address, count, data);
}
