#pragma once

// The digital input/output and LED driver /dev/dumbio. Every function opens the
// driver for the call; 0 on success, -1 when the driver cannot be opened ("open
// gpio device error"), a request fails or an argument is out of range. Functions
// that change some output bits read the output word, change it and write it back
// while holding the output word's lock, so concurrent callers in other processes
// lose no change.

int ioc_all_do_read(unsigned int* out);
int ioc_all_do_write(unsigned int word);
int ioc_all_di_read(unsigned int* out); // the input word shifted right by 8
int ioc_di_get(int n, int* out);        // digital input n
int ioc_pwr_get(int n, int* out);       // power input n

int ioc_led_do_sethigh(int n); // output LED n
int ioc_led_do_setlow(int n);
int ioc_led_debug_set(int value); // debug LEDs := value & 0xF
int ioc_led_fault_seton();
int ioc_led_fault_setoff();
void ioc_led_ptz_seton();
void ioc_led_ptz_setoff();

int ioc_board_idsel(int n);
int ioc_set_uart_mode(int mode);
int ioc_get_uart_mode(int* out); // 1, 2, 3, or 0 when no single mode line is selected

int ioc_sysled_set_blink(unsigned int mode);
int ioc_sysled_get_blink(unsigned int* out);

int ioc_get_kernel_ver(unsigned int* out);
int ioc_get_firmware_ver(unsigned int* out);
