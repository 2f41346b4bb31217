/*
 * Takes one PTZ job from request to serial port. The thread body holds the job lock, copies the
 * job's line settings into Param, then either parses the custom hexadecimal text or opens the
 * plug-in and calls the command's functions for their bytes. Both ways meet in SendComm, which
 * rewrites the bytes as a send string and runs the serial tool with a copy of Param. Param
 * therefore has to be filled before anything is sent.
 */
#include "ptz_job.h"

#include "digital_io.h"
#include "store_view.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Counts characters of the send string, not bytes on the line. A string for n bytes has 3n + 1
// characters, so 170 bytes (511) fit and 171 (514) do not.
constexpr size_t kMaxSendString = 512;
constexpr useconds_t kLedHoldUs = 1000000;

std::mutex& jobMutex()
{
    static std::mutex m;
    return m;
}

// The line settings of the last job.
SerialPortSettings Param;

// While sending: the PTZ LED on and the watchdog asked to keep it lit.
void ledOn()
{
    ioc_led_ptz_seton();
    if (char* request = store_view::liveValue("event", "ptzledstatus"))
        request[0] = '1';
}

// The LED stays lit for kLedHoldUs after SendComm returns, and the job lock is held all that time,
// so the next job waits too.
void sendLit(const uint8_t* bytes, int count)
{
    ledOn();
    SendComm(bytes, count);
    usleep(kLedHoldUs);
    ioc_led_ptz_setoff();
}

void runPluginJob(const tag_PtzJob& job)
{
    static ptz::tag_PtzModelInfo info;
    PtzPlugin plugin;
    // This has to come first: it fills info and refuses a command id outside the record, which
    // keeps the index into info.commands below in range.
    if (ptz_set_defaults(plugin, info, job.commandId, job.pluginPath) != 0)
        return;
    ptz::tag_PtzCallParam param{};
    param.camera = static_cast<uint8_t>(job.camera);
    param.parameter = static_cast<uint8_t>(job.parameter);
    param.panSpeed = job.panSpeed;
    param.tiltSpeed = job.tiltSpeed;
    param.zoomSpeed = job.zoomSpeed;
    const ptz::tag_PtzModelEntry& entry = info.commands[job.commandId];
    // The follow-up runs after the main function with the same parameters. An empty name is
    // skipped, and a name that does not resolve is reported without stopping the other.
    for (const char* name : {entry.function, entry.followUp}) {
        if (name[0] == '\0')
            continue;
        auto fn = reinterpret_cast<ptz::CommandFunction>(plugin.symbol(name));
        if (fn == nullptr) {
            std::printf("Load So func(%s) Error!\n", name);
            continue;
        }
        // The function returns no length, so the record's commandLength applies to each command.
        // The bytes are sent while the plug-in is still open, because closing it may unmap them.
        const uint8_t* bytes = fn(&param);
        if (bytes != nullptr)
            sendLit(bytes, info.commandLength);
    }
}

} // namespace

int ptz_set_defaults(PtzPlugin& plugin, ptz::tag_PtzModelInfo& info, int commandId, const std::string& path)
{
    if (!plugin.open(path)) {
        std::printf("Open So file Error! %s\n", plugin.error().c_str());
        return -1;
    }
    std::string missing;
    if (!plugin.queryModel(info, missing)) {
        std::printf(missing == ptz::kLoadEntry ? "Load So func(InitModule) Error!\n"
                                               : "Load So func(GetModelInfo) Error!\n");
        return -2;
    }
    // The record is filled by plug-in code, so it is checked before use. When only the command id
    // is out of range, the fault text prints empty.
    std::string fault = ptz::modelInfoFault(info);
    if (!fault.empty() || commandId < 0 || commandId >= ptz::kModelCommands) {
        std::printf("Unusable model record or command %d: %s\n", commandId, fault.c_str());
        return -3;
    }
    std::printf("Open So file %s ok\n", path.c_str());
    return 0;
}

// Steps three characters at a time and skips the third. "01 02 0A" is read at 0, 3 and 6 and gives
// 1, 2 and 10; "01 0" fails because its last byte lacks a digit.
bool parseCustomCommand(const std::string& hexText, std::string& bytes)
{
    bytes.clear();
    for (size_t i = 0; i < hexText.size(); i += 3) {
        if (i + 1 >= hexText.size() || !std::isxdigit(static_cast<unsigned char>(hexText[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hexText[i + 1])))
            return false;
        if (bytes.size() == size_t(ptz::kMaxCommandBytes))
            return false;
        bytes += static_cast<char>(hex2dec(hexText.data() + i, 2));
    }
    return !bytes.empty();
}

bool SendCustomCommand(const std::string& hexText)
{
    std::string bytes;
    std::printf("size=%d\n", int(hexText.size()));
    if (!parseCustomCommand(hexText, bytes)) {
        std::printf("custom command refused: not two hexadecimal digits and a separator a byte\n");
        return false;
    }
    // For the log only: a shorter command shows 00 in the unused places, a longer one just its
    // first six bytes.
    uint8_t first[6] = {};
    std::memcpy(first, bytes.data(), std::min(bytes.size(), sizeof first));
    std::printf("cmd %02x %02x %02x %02x %02x %02x\n", first[0], first[1], first[2], first[3], first[4], first[5]);
    std::printf("buradrate=%d\n", Param.baudRate);
    std::printf("cmd len=%d\n", int(bytes.size()));
    return SendComm(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size())) == 0;
}

bool sendStringFor(const uint8_t* bytes, int count, std::string& out)
{
    if (count <= 0) {
        std::printf("rs232: to send NULL use -s\"\\0\" not -s\"\" or -s\n");
        return false;
    }
    // Hexadecimal mode lets zero bytes and backslashes through without escaping. FF 01 becomes
    // "\hFF 01", which parseSendString turns back into the same two bytes.
    out = "\\h";
    char pair[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += pair;
    }
    if (out.size() > kMaxSendString) {
        std::printf("rs232: %s argument too long\n", out.c_str());
        return false;
    }
    return true;
}

int SendComm(const uint8_t* bytes, int count)
{
    std::printf("Enter SendComm\n");
    std::string text;
    if (!sendStringFor(bytes, count, text))
        return -1;
    std::printf("SendComm 1\n");
    SerialPortSettings port = Param;
    port.device = serialDevicePath();
    port.softwareFlow = false;
    port.hardwareFlow = false;
    SerialTransfer transfer;
    transfer.send = true;
    transfer.read = false;
    transfer.readCount = 255;
    transfer.sendString = text;
    // The string holds no \p, so this half second is spent once, after the last byte has drained.
    transfer.pause = 0.5;
    transfer.waitUnit = kSeconds;
    ModemLines lines;
    lines.dtr = true;
    lines.rts = false;
    SerialOptions options;
    std::printf("SendComm 2\n");
    std::string shown;
    int r = rs232_main(port, transfer, lines, options, shown);
    std::printf("SendComm 3\n");
    return r;
}

void* ptz_server_thr(void* arg)
{
    // Ownership is taken before waiting for the lock, so the job is deleted on return, after the
    // lock is released.
    std::unique_ptr<tag_PtzJob> job(static_cast<tag_PtzJob*>(arg));
    std::lock_guard<std::mutex> lock(jobMutex());
    std::printf("ptz_server_thr ptz...1\n");
    Param.baudRate = job->baudRate;
    Param.dataBits = job->dataBits;
    Param.parity = job->parity;
    Param.stopBits = job->stopBits;
    Param.interface = job->interface;
    std::printf("Select Module %d\n", job->moduleSelect);
    if (job->moduleSelect == kCustomModule) {
        if (!job->customCommand.empty())
            SendCustomCommand(job->customCommand);
    } else {
        runPluginJob(*job);
    }
    std::fflush(stdout);
    return nullptr;
}
