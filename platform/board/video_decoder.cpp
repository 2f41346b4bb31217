/*
 * Controls the video decoder over two routes. Contrast, brightness, hue, input selection and
 * status are single I2C registers reached through i2c_safe_read and i2c_safe_write at the
 * decoder's fixed bus and address. Saturation and banked registers go through decoderRequest,
 * which opens the decoder's own driver for one request. Nothing is cached, so a getter asks the
 * hardware each time.
 */
#include "video_decoder.h"

#include "board_node.h"
#include "board_requests.h"
#include "i2c_bus.h"

#include <cstdio>

using namespace board;

namespace {

int writeRegister(uint8_t reg, unsigned char value) { return i2c_safe_write(kDecoderBus, kDecoderAddress, reg, value); }

int readRegister(uint8_t reg, unsigned char* out) { return i2c_safe_read(kDecoderBus, kDecoderAddress, reg, out); }

// One request on a freshly opened decoder driver.
int decoderRequest(unsigned long code, void* arg)
{
    BoardNode decoder(kDecoderNode);
    if (!decoder.isOpen()) {
        std::printf("open i2c device error\n");
        return -1;
    }
    // The driver's result is returned as it is: adv7180_set_saturation passes it on, while the
    // other users turn a negative one into -1.
    int rc = decoder.request(code, arg);
    if (rc < 0)
        std::printf("free i2c bus failed\n");
    return rc;
}

// data is input for a write and output for both directions, since the record's byte is copied back
// after success. adv7180_banked_write passes its own by-value parameter, so its caller sees none
// of this. A bad bank is refused before the driver is opened.
int bankedAccess(int bank, unsigned char reg, unsigned char* data, bool write)
{
    if (bank != 0 && bank != 1)
        return -1;
    DecoderBankedAccess access{};
    access.reg = reg;
    access.data = write ? *data : 0;
    if (write)
        access.operation = bank == 0 ? kBankedWrite0 : kBankedWrite1;
    else
        access.operation = bank == 0 ? kBankedRead0 : kBankedRead1;
    if (decoderRequest(kDecoderBankedRequest, &access) < 0)
        return -1;
    *data = access.data;
    return 0;
}

} // namespace

int adv7180_set_contract(unsigned char value) { return writeRegister(kDecoderContrast, value); }
int adv7180_get_contract(unsigned char* out) { return readRegister(kDecoderContrast, out); }
int adv7180_set_brightness(unsigned char value) { return writeRegister(kDecoderBrightness, value); }
int adv7180_get_brightness(unsigned char* out) { return readRegister(kDecoderBrightness, out); }
int adv7180_set_hue(unsigned char value) { return writeRegister(kDecoderHue, value); }
int adv7180_get_hue(unsigned char* out) { return readRegister(kDecoderHue, out); }

int adv7180_set_saturation(unsigned char value)
{
    // The driver takes a 32-bit big-endian word, so 253 travels as 00 00 00 FD.
    be32 word = value;
    return decoderRequest(kDecoderSetSaturation, &word);
}

int adv7180_get_saturation(unsigned char* out)
{
    be32 word;
    if (decoderRequest(kDecoderGetSaturation, &word) < 0)
        return -1;
    *out = static_cast<unsigned char>(word & 0xFF);
    return 0;
}

int adv7180_set_input_format(int format)
{
    unsigned char value;
    switch (format) {
    case 0:
        value = 0x40;
        break;
    case 1:
        value = 0x80;
        break;
    case 2:
    case 3:
        value = 0x00;
        break;
    default:
        std::printf("unknown value: %02X\n", static_cast<unsigned>(format));
        return -1;
    }
    return writeRegister(kDecoderInputControl, value);
}

// Reads the status register, not the input control that adv7180_set_input_format writes, so the
// result is what the decoder detected and need not match what was selected.
int adv7180_get_input_format(int* out)
{
    unsigned char status;
    if (readRegister(kDecoderStatus, &status) < 0)
        return -1;
    // Bits 1 to 3 hold the detected code: status 0x09 gives 4 and so format 1, 0x00 gives format
    // 0, and 0x02 gives 1, which like the remaining codes becomes format 2.
    int detected = (status >> 1) & 0x7;
    *out = detected == 0 ? 0 : detected == 4 ? 1 : 2;
    return 0;
}

int adv7180_get_video_sync(int* out)
{
    unsigned char status;
    if (readRegister(kDecoderStatus, &status) < 0)
        return -1;
    *out = status & 0x1;
    return 0;
}

int adv7180_banked_read(int bank, unsigned char reg, unsigned char* out)
{
    // A local takes the byte, so the caller's output stays unchanged when the access fails.
    unsigned char data = 0;
    if (bankedAccess(bank, reg, &data, false) < 0)
        return -1;
    *out = data;
    return 0;
}

int adv7180_banked_write(int bank, unsigned char reg, unsigned char value)
{
    return bankedAccess(bank, reg, &value, true);
}
