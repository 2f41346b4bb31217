// boardimage: writes a simulated board into a device root: the EEPROM, the boot
// configuration block, the digital I/O state, the video decoder registers (a
// signal in sync) and the I2C multiplexer node.
#include "board_requests.h"
#include "board_sim.h"
#include "boot_block_image.h"
#include "device_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

// The defaults describe a complete board, so the root is the only argument that must be given. The
// first MAC byte, 0x02, has the locally administered bit set.
struct Options {
    std::string root;
    unsigned serial = 1;
    uint8_t mac[6] = {0x02, 0x00, 0x00, 0x01, 0x02, 0x03};
    std::string model = "Q8";
    std::string description = "Nuvra Q8 Video Encoder";
};

constexpr uint32_t kBiosVersion = 0x01000000;     // 1.0.0
constexpr uint32_t kKernelVersion = 0x02060010;   // 2.6 build 16
constexpr uint32_t kFirmwareVersion = 0x01000001; // 1.0 build 1
constexpr uint32_t kAllOutputsHigh = 0xFFFF;      // every active-low LED off
constexpr uint32_t kPowerInputsPresent = 0x0C00;  // power inputs 0 and 1
constexpr uint32_t kDigitalInputsIdle = 0x0300;   // digital inputs 0 and 1 pulled high
constexpr uint8_t kDecoderInSync = 0x01;

void usage()
{
    std::fprintf(stderr,
                 "usage: boardimage [--serial N] [--mac XX:XX:XX:XX:XX:XX] [--model NAME] "
                 "[--description TEXT] DEVICE_ROOT\n");
}

// The trailing %c converts only if something follows the sixth byte, so exactly six conversions
// mean a complete address with nothing after it. "00:11:22" gives three and a seventh byte gives
// seven; both are refused.
bool parseMac(const char* text, uint8_t out[6])
{
    unsigned v[6];
    char tail;
    if (std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        out[i] = static_cast<uint8_t>(v[i]);
    return true;
}

// strtoul accepts a minus sign and wraps the value, so the sign is tested separately. No digits,
// trailing text and values above 65535 are refused too, and out is then left alone. The limit
// matches the 16 bits that the serial number reader returns.
bool parseSerial(const char* text, unsigned& out)
{
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || text[0] == '-' || v > 0xFFFF)
        return false;
    out = static_cast<unsigned>(v);
    return true;
}

// An option in last place has no value, so it falls through to the "--" test and is refused like
// an unknown one. A second root is refused as well. Texts over 60 characters are rejected here
// because eepromImage would cut them silently.
bool parseArguments(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--serial" && hasValue) {
            if (!parseSerial(argv[++i], o.serial))
                return false;
        } else if (arg == "--mac" && hasValue) {
            if (!parseMac(argv[++i], o.mac))
                return false;
        } else if (arg == "--model" && hasValue) {
            o.model = argv[++i];
        } else if (arg == "--description" && hasValue) {
            o.description = argv[++i];
        } else if (arg.rfind("--", 0) == 0 || !o.root.empty()) {
            return false;
        } else {
            o.root = arg;
        }
    }
    return !o.root.empty() && o.model.size() <= 60 && o.description.size() <= 60;
}

// A failed open or write leaves the stream in a failed state, which the flush result carries, so
// one test at the end covers all three steps.
bool writeFile(const char* node, const void* data, size_t length)
{
    std::ofstream out(devicePath(node), std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
    return static_cast<bool>(out.flush());
}

// Each step runs only while ok holds, so the first failure skips the remaining writes. Images
// already written stay.
bool writeImages(const Options& o)
{
    BootBlockImage block;
    bool ok = block.addEthernetAddress(bootblock::kMacAddressKey, o.mac) &&
        block.addInteger(bootblock::kSerialNumberKey, o.serial) &&
        block.addInteger(bootblock::kBiosVersionKey, kBiosVersion) && block.addInteger(bootblock::kMpFlagKey, 1) &&
        block.addInteger(bootblock::kBurnTimeKey, 0);
    std::vector<uint8_t> blockBytes = block.bytes();
    ok = ok && writeFile(bootblock::kNode, blockBytes.data(), blockBytes.size());

    // The description also fills the host name field. Memory code 0 means 64 MB.
    std::string eeprom = eepromImage(o.model, o.description, o.description, 0);
    ok = ok && writeFile(board::kEepromNode, eeprom.data(), eeprom.size());

    boardsim::DigitalIoState io{};
    io.outputWord = kAllOutputsHigh;
    // Gives 0x0F00: both power inputs and both digital inputs read high.
    io.inputWord = kPowerInputsPresent | kDigitalInputsIdle;
    io.kernelVersion = kKernelVersion;
    io.firmwareVersion = kFirmwareVersion;
    ok = ok && boardsim::storeDigitalIo(io);

    boardsim::DecoderState decoder{};
    decoder.bank[0][board::kDecoderContrast] = 0x80;
    decoder.bank[0][board::kDecoderStatus] = kDecoderInSync;
    decoder.saturation = 0x80;
    ok = ok && boardsim::storeDecoder(decoder);

    // The multiplexer node is an empty file.
    return ok && writeFile(board::kI2cMuxNode, "", 0);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseArguments(argc, argv, options)) {
        usage();
        return 2;
    }
    // Must come before the first devicePath call, so that the node paths resolve under the given
    // root.
    setenv("NUVRA_ROOT", options.root.c_str(), 1);
    // The result is not needed: the directory may exist already, and if it is really missing the
    // first image write fails and is reported.
    mkdir(devicePath("/dev").c_str(), 0755);
    if (!writeImages(options)) {
        std::fprintf(stderr, "boardimage: cannot write the board images under %s\n", options.root.c_str());
        return 1;
    }
    return 0;
}
