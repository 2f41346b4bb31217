#pragma once

// The analog video decoder: picture registers over I2C (/dev/i2c_mux), saturation
// and banked register access through its own driver (/dev/adv7180-0).
// 0 on success, -1 on failure (the driver cannot be opened, a request fails or
// an argument is out of range).

int adv7180_set_contract(unsigned char value); // contrast
int adv7180_get_contract(unsigned char* out);
int adv7180_set_brightness(unsigned char value);
int adv7180_get_brightness(unsigned char* out);
int adv7180_set_hue(unsigned char value);
int adv7180_get_hue(unsigned char* out);

// The setter returns the driver's result.
int adv7180_set_saturation(unsigned char value);
int adv7180_get_saturation(unsigned char* out);

// format 0, 1, 2 or 3; any other value is refused without a write.
int adv7180_set_input_format(int format);
// 0, 1 or 2 from the detected format in the status register.
int adv7180_get_input_format(int* out);
// 1 while the decoder is locked to a video signal.
int adv7180_get_video_sync(int* out);

// bank 0 or 1.
int adv7180_banked_read(int bank, unsigned char reg, unsigned char* out);
int adv7180_banked_write(int bank, unsigned char reg, unsigned char value);
