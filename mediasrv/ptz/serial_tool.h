#pragma once
// The serial-port tool of the PTZ command server: one run opens the port, sets
// the line up raw, sets the modem lines, sends a send string with its escapes,
// optionally reads and shows an answer, and closes the port again.
#include <cstdint>
#include <string>
#include <vector>

enum SerialInterface { kRs232 = 0, kRs485 = 1, kRs422 = 2 };

struct SerialPortSettings {
    std::string device;
    int baudRate = 9600;
    int dataBits = 8;
    char parity = 'N'; // 'N', 'E' or 'O', either case
    int stopBits = 1;
    bool softwareFlow = false;
    bool hardwareFlow = false;
    int interface = kRs232;
};

enum WaitUnit { kSeconds = 0, kMilliseconds = 1 };

struct SerialTransfer {
    bool send = false;
    bool read = false;
    int readCount = 255;
    std::string sendString;
    double pause = 0.5;
    int waitUnit = kSeconds;
};

struct ModemLines {
    bool dtr = true;
    bool rts = false;
};

enum DisplayMode { kShowText = 0, kShowHex = 1, kShowTextOverHex = 2 };

struct SerialOptions {
    bool verbose = false;
    int displayMode = kShowText;
    int lineWidth = 16;
    int truncateWidth = 0; // 0: lines are not cut
    bool finalNewline = true;
};

// One step of a send string.
struct SendStep {
    enum Kind { Byte, Pause, Wait } kind;
    uint8_t byte = 0;
    double amount = 0; // Wait: units of the transfer's wait unit
};

// Parses a send string: "\-" '-', "\0" NUL, "\\" '\', "\n" LF, "\r" CR, "\h"
// switches text and hexadecimal mode, "\p" a pause, "\w<number>" a wait (the
// number ends at a blank, which it takes, or the end); a backslash before any
// other character is sent with it. In hexadecimal mode blanks are skipped and
// two characters make one byte (a non-hexadecimal digit counts 0). False with
// error set when a wait's number is not a number.
bool parseSendString(const std::string& text, std::vector<SendStep>& steps, std::string& error);

// The hexadecimal value of one or two digits; 0 for any other character.
int hex2dec(const char* digits, int count);

// The serial device on this machine: NUVRA_SERIAL_PORT when set (a PC run or
// a test points it at a pseudo-terminal), else /dev/tts/1 under the device root.
std::string serialDevicePath();

// One run of the tool; 0, or -1 after a failure (the port closed again). What
// a read shows is appended to shown.
int rs232_main(const SerialPortSettings& port, const SerialTransfer& transfer, const ModemLines& lines,
               const SerialOptions& options, std::string& shown);

// Line set-up on an open descriptor (raw, the speed, size, parity, stop bits
// and flow control of port); 0, or -1 with the reason on the console.
int rs232_init(int fd, const SerialPortSettings& port, bool verbose);

// How a read is shown.
std::string displayReading(const uint8_t* data, size_t count, const SerialOptions& options);
