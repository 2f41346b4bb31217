#pragma once
#include <cstdint>

// The board's I2C bus through the multiplexer driver /dev/i2c_mux. bus is the
// multiplexer's bus selector, address the 7-bit device address. Every function
// opens the driver for the call; 0 on success, -1 when the driver cannot be
// opened ("open i2c device error"), a request fails or an argument is out of range.

int i2c_safe_write(uint32_t bus, uint8_t address, uint8_t reg, uint8_t value);
int i2c_safe_read(uint32_t bus, uint8_t address, uint8_t reg, unsigned char* out);

// count (1 to 20) consecutive registers from firstRegister in one block request.
int i2c_safe_block_seq_read(uint32_t bus, uint8_t address, uint8_t firstRegister, int count, unsigned char* out);
int i2c_safe_block_seq_write(uint32_t bus, uint8_t address, uint8_t firstRegister, int count,
                             const unsigned char* data);

// length / 2 register/data pairs (length at most 40 bytes); a read returns the
// data bytes into the caller's pairs.
int i2c_safe_block_random_read(uint32_t bus, uint8_t address, int length, unsigned char* pairs);
int i2c_safe_block_random_write(uint32_t bus, uint8_t address, int length, const unsigned char* pairs);

// The board EEPROM from byte address on, at most 20 bytes a call.
int eeprom_read(uint8_t address, int count, unsigned char* out);
int eeprom_write(uint8_t address, int count, const unsigned char* data);
