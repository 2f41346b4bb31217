/*
 * Plays a send string onto a serial device and can read back an answer. rs232_main first parses
 * the string into steps, each a byte or a delay, then selects the line driver, opens the device,
 * and applies the line settings and modem lines. Next it writes the steps in order, lets the
 * output drain, pauses and switches the driver again. If asked to read, it waits for an answer and
 * adds it to the caller's text through displayReading. Errors are printed to standard output and
 * come back as -1.
 */
#include "serial_tool.h"

#include "device_root.h"
#include "digital_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kTool = "rs232";
constexpr int kAnswerWaitMs = 2000;

struct BaudCode {
    int baud;
    speed_t code;
};
// termios takes speed codes instead of plain numbers; rs232_init refuses a rate that is not in
// this table.
constexpr BaudCode kBaudRates[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},       {150, B150},       {200, B200},
    {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// RS-232 drives line mode 3; RS-485 and RS-422 mode 2 while sending, RS-485
// mode 1 afterwards.
int set_uart_mode(int mode)
{
    int r = ioc_set_uart_mode(mode);
    if (r == 0)
        std::printf("Set UART to %d\n", mode);
    return r;
}

void selectDriverBefore(int interface) { set_uart_mode(interface == kRs232 ? 3 : 2); }
void selectDriverAfter(int interface)
{
    if (interface == kRs232)
        set_uart_mode(3);
    else if (interface == kRs485)
        set_uart_mode(1);
}

// A character that is not a hexadecimal digit counts as 0, so a caller that must refuse bad text
// checks it first, as parseCustomCommand does.
int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

void rs232_wait(double amount, int unit, bool verbose)
{
    if (verbose)
        std::printf(unit == kMilliseconds ? "wait %f mSec\n" : "wait %f seconds\n", amount);
    // Converts to the microseconds usleep takes: 0.5 seconds gives 500000, 20 milliseconds gives
    // 20000. Zero or less does not sleep.
    double us = amount * (unit == kMilliseconds ? 1e3 : 1e6);
    if (us > 0)
        usleep(static_cast<useconds_t>(us));
}

int rs232_mdlns(int fd, const ModemLines& lines, bool verbose)
{
    int state = 0;
    if (ioctl(fd, TIOCMGET, &state) != 0) {
        if (errno == ENOTTY)
            return 0; // a port without modem lines (a pseudo-terminal)
        std::printf("error ioctl TIOCMGET\n");
        return -1;
    }
    // Only the DTR and RTS bits change; the other bits go back as they were read.
    state = lines.dtr ? state | TIOCM_DTR : state & ~TIOCM_DTR;
    state = lines.rts ? state | TIOCM_RTS : state & ~TIOCM_RTS;
    if (ioctl(fd, TIOCMSET, &state) != 0) {
        std::printf("error ioctl(TIOCMSET)\n");
        return -1;
    }
    if (verbose) {
        // Read again so that the printout shows the lines after the change, including the inputs
        // CTS and DSR.
        if (ioctl(fd, TIOCMGET, &state) != 0) {
            std::printf("error ioctl TIOCMGET\n");
            return -1;
        }
        const struct {
            int bit;
            const char* name;
        } shown[] = {{TIOCM_DTR, "dtr"}, {TIOCM_RTS, "rts"}, {TIOCM_CTS, "cts"}, {TIOCM_DSR, "dsr"}};
        for (const auto& s : shown)
            std::printf("%c%s ", (state & s.bit) ? '+' : '-', s.name);
        std::printf("\n");
    }
    return 0;
}

// Writes a byte at a time so that delays fall between the right bytes. A Pause takes its length
// from the transfer, a Wait carries its own, and both use the transfer's unit. A return of 0 means
// the bytes were accepted by the port, not that they have left it.
int rs232_send(int fd, const std::vector<SendStep>& steps, const SerialTransfer& transfer, bool verbose)
{
    for (const SendStep& step : steps) {
        if (step.kind == SendStep::Pause) {
            rs232_wait(transfer.pause, transfer.waitUnit, verbose);
            continue;
        }
        if (step.kind == SendStep::Wait) {
            rs232_wait(step.amount, transfer.waitUnit, verbose);
            continue;
        }
        ssize_t n;
        // A signal may interrupt the write before the byte is taken; trying again keeps the
        // command whole.
        do {
            n = write(fd, &step.byte, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1) {
            std::printf("Write Error\n");
            std::printf("error: write\n");
            return -1;
        }
        std::printf("WRITE:%02X\n", step.byte);
    }
    return 0;
}

} // namespace

// Reads exactly count characters and looks for no terminator, so the caller vouches for the
// length. "1F" gives 1 * 16 + 15 = 31.
int hex2dec(const char* digits, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 16 + digitValue(digits[i]);
    return value;
}

// Works in text mode or hexadecimal mode, with escapes recognised in both. "A\p\h1B 2" gives byte
// 41, a pause, then bytes 1B and 02 (all hexadecimal). Steps are appended to what the vector
// holds, and those parsed before an error remain in it.
bool parseSendString(const std::string& text, std::vector<SendStep>& steps, std::string& error)
{
    bool hex = false;
    size_t i = 0;
    auto byte = [&](int b) { steps.push_back({SendStep::Byte, static_cast<uint8_t>(b), 0}); };
    while (i < text.size()) {
        char c = text[i];
        if (c == '\\') {
            // A lone backslash at the end has nothing to escape and is sent as itself.
            if (i + 1 >= text.size()) {
                byte('\\');
                break;
            }
            char e = text[i + 1];
            // Moves past the escape before the switch, so the \w case finds its number starting at
            // i.
            i += 2;
            switch (e) {
            case '-':
                byte('-');
                break;
            case '0':
                byte(0);
                break;
            case '\\':
                byte('\\');
                break;
            case 'n':
                byte('\n');
                break;
            case 'r':
                byte('\r');
                break;
            case 'h':
                hex = !hex;
                break;
            case 'p':
                steps.push_back({SendStep::Pause, 0, 0});
                break;
            case 'w': {
                // The number runs to the next space or the end of the text, and that space is
                // swallowed: "\w1.5 A" waits 1.5 units and sends only A. "\w2\r" is refused,
                // because the number is taken to be "2\r".
                size_t end = text.find(' ', i);
                std::string number = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
                if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) {
                    error = std::string(kTool) + ": " + number + " should be a number";
                    return false;
                }
                steps.push_back({SendStep::Wait, 0, std::atof(number.c_str())});
                i = end == std::string::npos ? text.size() : end + 1;
                break;
            }
            default:
                // An unknown escape is sent unchanged, both the backslash and the character after
                // it.
                byte('\\');
                byte(e);
                break;
            }
            continue;
        }
        if (hex) {
            if (c == ' ') {
                ++i;
                continue;
            }
            // A digit stands alone before a space, a backslash or the end; otherwise two are
            // taken. "A 1F" gives 0A and 1F, "ABC" gives AB and 0C.
            int count = (i + 1 < text.size() && text[i + 1] != '\\' && text[i + 1] != ' ') ? 2 : 1;
            byte(hex2dec(text.data() + i, count));
            i += size_t(count);
            continue;
        }
        byte(static_cast<unsigned char>(c));
        ++i;
    }
    return true;
}

std::string serialDevicePath()
{
    const char* configured = std::getenv("NUVRA_SERIAL_PORT");
    // A variable that is set but empty counts as not set.
    return configured != nullptr && *configured ? configured : devicePath("/dev/tts/1");
}

// Builds all settings in tio and applies them with one call at the end, so an unsupported value
// returns -1 with the port as it was.
int rs232_init(int fd, const SerialPortSettings& port, bool verbose)
{
    if (verbose)
        std::printf("init\n");
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        std::printf("ERROR rs232_init : %d %d%c%d (%s)\n", port.baudRate, port.dataBits, port.parity, port.stopBits,
                    std::strerror(errno));
        return -1;
    }
    // Input bytes with framing or parity errors are dropped, and a received carriage return is
    // read as a newline. Clearing the output and local flags sends bytes unaltered and turns off
    // echo and line buffering.
    tio.c_iflag = IGNPAR | ICRNL;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    // CREAD enables the receiver; CLOCAL ignores the carrier signal, which a plain serial link may
    // not provide.
    tio.c_cflag = CREAD | CLOCAL;
    // A read blocks until at least one byte is there, with no timer, which is why rs232_main polls
    // before reading.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;

    const BaudCode* baud = nullptr;
    for (const BaudCode& b : kBaudRates)
        if (b.baud == port.baudRate)
            baud = &b;
    if (baud == nullptr) {
        std::printf("error: unsupported baud rate\n");
        return -1;
    }
    cfsetispeed(&tio, baud->code);
    cfsetospeed(&tio, baud->code);

    switch (port.dataBits) {
    case 5:
        tio.c_cflag |= CS5;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 7:
        tio.c_cflag |= CS7;
        break;
    case 8:
        tio.c_cflag |= CS8;
        break;
    default:
        std::printf("error: unsupported character size databits[%d]\n", port.dataBits);
        return -1;
    }
    switch (std::toupper(static_cast<unsigned char>(port.parity))) {
    case 'N':
        break;
    case 'E':
        tio.c_cflag |= PARENB;
        break;
    case 'O':
        // PARODD only picks the kind of parity, so PARENB has to be set with it.
        tio.c_cflag |= PARENB | PARODD;
        break;
    default:
        std::printf("error: unsupported parity mode\n");
        return -1;
    }
    if (port.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    else if (port.stopBits != 1) {
        std::printf("error: unsupported number of stop bits\n");
        return -1;
    }
    if (port.softwareFlow)
        tio.c_iflag |= IXON | IXOFF;
    if (port.hardwareFlow)
        tio.c_cflag |= CRTSCTS;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        std::printf("ERROR rs232_init : %d %d%c%d (%s)\n", port.baudRate, port.dataBits, port.parity, port.stopBits,
                    std::strerror(errno));
        return -1;
    }
    return 0;
}

std::string displayReading(const uint8_t* data, size_t count, const SerialOptions& options)
{
    // A row covers width bytes, of which the first cut are shown. Zero or less means 16 for the
    // width and no truncation for the cut.
    const size_t width = options.lineWidth > 0 ? size_t(options.lineWidth) : 16;
    const size_t cut = options.truncateWidth > 0 ? size_t(options.truncateWidth) : 0;
    std::string out;
    char cell[8];
    auto printable = [](uint8_t b) { return b >= 32 && b <= 126; };
    if (options.displayMode == kShowHex) {
        for (size_t i = 0; i < count; ++i) {
            // Hidden bytes still count towards the row: with width 16 and cut 4, bytes 0 to 3
            // appear, 4 to 15 are dropped and byte 16 starts the next row.
            if (cut == 0 || i % width < cut) {
                std::snprintf(cell, sizeof cell, "%2x ", data[i]);
                out += cell;
            }
            if ((i + 1) % width == 0)
                out += '\n';
        }
    } else if (options.displayMode == kShowTextOverHex) {
        // Each row is printed twice over the same bytes, first as characters, then as hexadecimal.
        // Every cell is three characters wide, so the two lines stay aligned.
        for (size_t start = 0; start < count; start += width) {
            size_t end = std::min(count, start + width);
            if (cut != 0)
                end = std::min(end, start + cut);
            for (size_t i = start; i < end; ++i) {
                if (data[i] == '\n')
                    out += "CR ";
                else if (printable(data[i]))
                    std::snprintf(cell, sizeof cell, " %c ", data[i]), out += cell;
                else
                    out += " . ";
            }
            out += '\n';
            for (size_t i = start; i < end; ++i) {
                std::snprintf(cell, sizeof cell, "%2x ", data[i]);
                out += cell;
            }
            out += '\n';
        }
    } else {
        size_t column = 0;
        for (size_t i = 0; i < count; ++i) {
            // A newline in the data ends the row and is not shown itself. When it follows a row of
            // exactly width bytes, both conditions hold at once and only one break is written.
            if (data[i] == '\n' || column == width) {
                out += '\n';
                column = 0;
                if (data[i] == '\n')
                    continue;
            }
            if (cut == 0 || column < cut)
                out += printable(data[i]) ? char(data[i]) : '.';
            ++column;
        }
    }
    if (options.finalNewline)
        out += '\n';
    return out;
}

int rs232_main(const SerialPortSettings& port, const SerialTransfer& transfer, const ModemLines& lines,
               const SerialOptions& options, std::string& shown)
{
    std::printf("Enter rs232_main\n");
    std::printf("device:%s buadrate: %d. action:%s \n", port.device.c_str(), port.baudRate,
                transfer.send ? "write" : "read");
    std::printf("data: %s\n", transfer.sendString.c_str());

    std::vector<SendStep> steps;
    std::string error;
    // Parsed before the driver or the device is touched, so a malformed string sends nothing, not
    // even its valid beginning.
    if (transfer.send && !parseSendString(transfer.sendString, steps, error)) {
        std::printf("%s\n", error.c_str());
        return -1;
    }
    if (transfer.send)
        selectDriverBefore(port.interface);

    // O_NOCTTY keeps the port from becoming the controlling terminal, and O_CLOEXEC keeps it out
    // of programs started later.
    int fd = open(port.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::printf("ERROR rs232_open : %s\n", std::strerror(errno));
        return -1;
    }
    // Error paths between the open and the final close leave through here, so the descriptor is
    // not leaked.
    auto fail = [&] {
        close(fd);
        return -1;
    };
    if (rs232_init(fd, port, options.verbose) != 0 || rs232_mdlns(fd, lines, options.verbose) != 0)
        return fail();
    if (transfer.send) {
        if (options.verbose)
            std::printf("StringData %s\n", transfer.sendString.c_str());
        if (rs232_send(fd, steps, transfer, options.verbose) != 0)
            return fail();
        // write only queues the bytes. They must be out before the driver mode changes, or on
        // RS-485 the end of the command could be cut off.
        tcdrain(fd);
        rs232_wait(transfer.pause, transfer.waitUnit, options.verbose);
        selectDriverAfter(port.interface);
    }
    if (transfer.read) {
        // The extra element keeps the buffer from being empty, and a negative readCount is treated
        // as 0.
        std::vector<uint8_t> buffer(size_t(transfer.readCount > 0 ? transfer.readCount : 0) + 1);
        // A silent line answers nothing rather than holding the tool.
        pollfd p{fd, POLLIN, 0};
        // One read takes what has arrived by then, so an answer that comes in pieces may be
        // shorter than readCount.
        ssize_t n = poll(&p, 1, kAnswerWaitMs) > 0 ? ::read(fd, buffer.data(), buffer.size() - 1) : 0;
        if (n < 0)
            return fail();
        if (options.verbose)
            std::printf("read %d characters", int(n));
        shown += displayReading(buffer.data(), size_t(n), options);
    }
    if (close(fd) != 0) {
        std::printf("ERROR rs232_close serial I/O device\n");
        return -1;
    }
    return 0;
}
