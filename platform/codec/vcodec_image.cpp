// Firmware load, reset, and the start-up command table.
#include <cstdio>
#include <string>
#include <vector>

#include "byte_order.h"
#include "device_root.h"
#include "spawn.h"
#include "vcodec.h"
#include "vcodec_chip.h"
#include "vcodec_commands.h"
#include "vcodec_internal.h"

namespace {

constexpr int kLoadTries = 10;
constexpr int kReadyPolls = 1000;
constexpr unsigned kMs = 1000;
const char* const kFirmwarePath = "/userdisk/vcodec.bin";
const char* const kGpioTool = "/userdisk/ledpin";

// One row of the start-up table as the device stores it.
struct tag_StartupCommand {
    // The fields add up to 28 bytes with no hidden gaps: four 2-byte units up to the end of
    // padding, 4 for count, 16 for params.
    be16 group;
    be16 channel;
    be16 id;
    uint8_t padding[2];
    be32 count;
    be16 params[8];
};
static_assert(sizeof(tag_StartupCommand) == 28, "start-up record is 28 bytes");

// The list may have at most eight values, because the copy loop fills params without checking.
// Slots it does not reach stay zero from the initializer.
tag_StartupCommand row(vc_command command, std::initializer_list<uint16_t> params)
{
    tag_StartupCommand r{};
    r.group = uint16_t(VC_COMMAND_GROUP(command));
    r.channel = uint16_t(VC_COMMAND_CHANNEL(command));
    r.id = uint16_t(VC_COMMAND_ID(command));
    r.count = uint32_t(params.size());
    size_t i = 0;
    for (uint16_t p : params)
        r.params[i++] = p;
    return r;
}

const tag_StartupCommand kk[15] = {
    row(VC_CMD_SET_OPERATION_MODE, {2}),
    row(VC_CMD_SET_SDRAM_SIZE, {512}),
    row(VC_CMD_SET_CHANNEL_SIZE, {1}),
    row(VC_CMD_SET_MAXIMUM_GOPM, {1}),
    row(VC_CMD_SET_INPUT_VIDEO_SYNC_MODE, {0}),
    row(VC_CMD_SET_MAX_OUTPUT_DATA_SIZE, {100}),
    row(VC_CMD_ENCODE_STANDARD, {4}),
    row(VC_CMD_RATE_CONTROL_MODE, {0}),
    row(VC_CMD_SET_QSCALE_CODE, {5}),
    row(VC_CMD_BACKGROUND_COLOR_DISPLAY_MODE, {0}),
    row(VC_CMD_SET_INPUT_VIDEO_PARAMETER, {720, 480, 4, 0}),
    row(VC_CMD_SET_INPUT_VIDEO_SYNC_MODE, {0}),
    row(VC_CMD_INPUT_VIDEO_SCALE_MODE, {0, 0}),
    row(VC_CMD_ENCODE_REGION_INFO, {0, 0, 45, 30}),
    row(VC_CMD_RECODING_FRAME_RATE_CONTROL, {1, 1}),
};

// The board's reset of the chip: GPIO pulses, each followed by its wait.
void pulseReset()
{
    // The steps run in this order and their waits add up to 1400 ms; the pause after the loop
    // brings one reset to 1450 ms.
    static const struct {
        const char* line;
        const char* level;
        unsigned waitMs;
    } steps[] = {{"0", "0", 200}, {"15", "0", 200}, {"0", "1", 200},
                 {"0", "0", 300}, {"15", "1", 200}, {"15", "0", 300}};
    for (const auto& s : steps) {
        runProgram({kGpioTool, "0", s.line, s.level});
        codecPause(s.waitMs * kMs);
    }
    codecPause(50 * kMs);
}

// Each 4-byte group b0 b1 b2 b3 goes as the words b3 b2 and b1 b0; a short
// last group is left out.
void download(std::FILE* file)
{
    // Every attempt reuses the same open file, and measuring the size has left its position at the
    // end.
    std::rewind(file);
    unsigned char b[4];
    size_t n;
    while ((n = std::fread(b, 1, 4, file)) == 4) {
        // Bytes 11 22 33 44 (hex) go out as 0x4433 and then 0x2211.
        VCODEC_Write_Reg(b[3] << 8 | b[2], int(VC_REQ_FIFO_WORD));
        VCODEC_Write_Reg(b[1] << 8 | b[0], int(VC_REQ_FIFO_WORD));
    }
    if (n > 0)
        std::printf("vcodec firmware read error...!!\n");
    for (int i = 0; i < 32; ++i)
        VCODEC_Write_Reg(0, int(VC_REQ_FIFO_WORD));
}

bool loadOnce(std::FILE* file)
{
    pulseReset();
    int status = read_status();
    // The image is sent only once the chip reports boot ready. Otherwise this attempt ends here
    // and the next one pulses the reset again.
    if (!(status & VC_STATUS_BOOT_READY)) {
        std::printf("vcodec status register is not empty..... 0x%04X\n", status & 0xFFFF);
        codecPause(10 * kMs);
        return false;
    }
    std::printf("vcodec status register ..... 0x%04X\n", status & 0xFFFF);
    write_command_register(VC_BOOT_BEGIN);
    codecPause(10 * kMs);
    download(file);
    codecPause(1 * kMs);
    write_command_register(VC_BOOT_DONE);
    codecPause(10 * kMs);

    int polls = 0;
    // TX_EMPTY going clear means the chip has a word to be read. The limit counts polls, 1000 of 2
    // ms or about two seconds, so the loop still ends when a backend skips the pauses.
    while ((read_status() & VC_STATUS_TX_EMPTY) && polls < kReadyPolls) {
        codecPause(2 * kMs);
        ++polls;
    }
    if (polls == kReadyPolls) {
        std::printf("VCODEC Initial Error!!\n");
        return false;
    }
    if (VCODEC_Read_Reg(int(VC_REQ_TX_READ)) != VC_MSG_ACK) {
        std::printf("VCODEC Ready Error!!\n");
        return false;
    }
    // The chip's ACK is answered with one, and the attempt counts as good only if nothing more is
    // waiting to be read 1 ms later.
    write_rx_fifo(VC_MSG_ACK);
    codecPause(1 * kMs);
    if (read_status() & VC_STATUS_TX_EMPTY) {
        std::printf("firmware Uploading Success....\n");
        return true;
    }
    return false;
}

} // namespace

int vcodec_load_image(void)
{
    // Resolved under the device root rather than the working directory.
    std::FILE* file = std::fopen(devicePath(kFirmwarePath).c_str(), "rb");
    // Without the file the chip is left alone: no reset pulse is sent.
    if (!file)
        return -1;
    std::fseek(file, 0, SEEK_END);
    std::printf("firmware size = %d\n", int(std::ftell(file)));
    int result = -1;
    // Each try starts with its own reset. The first success sets result to 1 and ends the loop;
    // ten failures leave it at -1.
    for (int attempt = 0; attempt < kLoadTries && result < 0; ++attempt)
        if (loadOnce(file))
            result = 1;
    std::fclose(file);
    std::fflush(stdout);
    return result;
}

int vcodec_reset(void)
{
    int result = vcodec_load_image();
    std::printf(result < 0 ? "VCODEC Reset Error....\n" : "VCODCE Reset Success...\n");
    return result;
}

int Initial_VCODEC(void)
{
    int rc = 0;
    for (const auto& r : kk) {
        rc = write_rx_fifo(VC_COMMAND_WORD(r.group.get(), r.channel.get(), r.id.get()));
        // The bound of 8 keeps the read inside params whatever count says. The video parameter
        // row, for instance, makes five writes: its command word, then 720, 480, 4 and 0.
        for (uint32_t i = 0; i < r.count.get() && i < 8; ++i) {
            codecPause(1 * kMs);
            rc = write_rx_fifo(r.params[i].get());
        }
        codecPause(1 * kMs);
    }
    return rc;
}
