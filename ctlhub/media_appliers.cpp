/*
 * Turns staged media settings into live ones and programs the codec chip, the video decoder, the
 * motion windows and the audio codec from them. As a rule an applier first applies its keys and
 * then builds commands from the live values, so the order of those two steps matters. The whole
 * chip set-up runs at boot and on reset, while Video_Setting repeats the codec type and video
 * parts around an encoder stop and start. The pending mark of a section's own row decides whether
 * Video_Setting does anything, and VideoText_Setting may clear it beforehand.
 */
#include "media_appliers.h"

#include "apply_pass.h"
#include "ipc_objects.h"
#include "process_control.h"
#include "store_owner.h"
#include "tool_paths.h"

#include "board_node.h"
#include "board_requests.h"
#include "codec_port.h"
#include "ipc_layout.h"
#include "motion_mask.h"
#include "semaphore.h"
#include "sysv_ipc.h"
#include "vcodec.h"
#include "video_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace hub {
namespace {

constexpr char kCodecDevice[] = "/dev/vcodec";
constexpr char kMpeg4[] = "1,[1,1,(1,1)]";
constexpr char kMjpeg[] = "1,[1,1,(1,2)]";
constexpr int kEncodeMpeg4 = 4;
constexpr int kEncodeJpeg = 0;

// Pauses after the chip's commands, in microseconds.
constexpr useconds_t kCommandPause = 1000;
constexpr useconds_t kSettlePause = 10000;
constexpr useconds_t kEncoderPause = 100000;
constexpr useconds_t kHandshakePoll = 100000;

constexpr int kDecoderChannels = 2; // video_decoder_start/stop argument

// The encoding region in macroblocks by video/size (1 to 5): width, NTSC
// height, PAL height.
struct SizeRow {
    // A macroblock is 16 by 16 pixels: size 1 is 45 by 30 on NTSC, that is 720 by 480 pixels, and
    // 45 by 36 on PAL, 720 by 576.
    int width, ntscHeight, palHeight;
    // Scales video/bitrate for set_cbr: at size 3 a setting of 20 becomes 20 * 0.24 = 4.8, which
    // is cut to 4.
    double bitRateFactor;
};
constexpr SizeRow kSizes[] = {
    {45, 30, 36, 1.0}, {40, 30, 36, 0.89}, {22, 15, 18, 0.24}, {20, 15, 18, 0.22}, {44, 30, 36, 0.95},
};

// Frame-rate control of channel 0 by video/maxframe (1 to 5), NTSC and PAL;
// channel 1 is fixed.
constexpr int kFrameRates[][2] = {{30, 25}, {10, 8}, {3, 3}, {2, 2}, {1, 1}};
// These numbers divide the input rate, so a larger one means fewer pictures: 30 / 10 gives 3 a
// second on NTSC, 25 / 8 gives 3.125 on PAL.
constexpr int kSecondChannelRate[2] = {10, 8};

// Decoder input standard by video/modulation: automatic, NTSC, PAL.
constexpr unsigned char kDecoderStandards[] = {0x00, 0x50, 0x80};

// Picture registers: 25 steps per setting unit, around 0 or 128.
constexpr int kPictureStep = 25;
constexpr int kPictureCentre = 128;

void pause(useconds_t us) { usleep(us); }

// Each chip command of the set-up is followed by a 1 ms pause:
// step(command(...)).
template <typename Result>
void step(Result)
{
    // The command has already run as the argument of step, so the pause follows it. Its result is
    // dropped: a refused command does not end the set-up.
    pause(kCommandPause);
}

// The live value of a key ("" when the store lacks it).
const char* live(const char* section, const char* key)
{
    const char* value = getConfigValue(section, key, nullptr, nullptr);
    return value != nullptr ? value : "";
}

// A missing key and text without leading digits both read as 0, which callers must accept as a
// value.
int liveNumber(const char* section, const char* key) { return std::atoi(live(section, key)); }

bool liveIs(const char* section, const char* key, const char* expected)
{
    return std::strcmp(live(section, key), expected) == 0;
}

constexpr uint8_t kMarks = row_flag::kPending | row_flag::kMarked;

// A key both pending and marked keeps its live value; its marks go.
bool markedStaged(tag_IniElement* row)
{
    // Both bits must be set. A row with one mark or none is left as it is, for ChangeValue to
    // decide.
    if ((row->flags & kMarks) != kMarks)
        return false;
    discardStaged(row);
    return true;
}

// Applies a key's staged value; true when it was pending.
bool apply(const char* section, const char* key)
{
    // False covers a missing key, a row with both marks and a row with nothing to apply; callers
    // use true to start work that is needed only after a change.
    tag_IniElement* row = store().find(section, key);
    return row != nullptr && !markedStaged(row) && ChangeValue(row) == 1;
}

bool applySectionRow(const char* section)
{
    // The section row carries a pending mark of its own, apart from those of its keys, so it is
    // applied separately once the keys are done.
    tag_IniElement* row = store().findSection(section, true);
    return row != nullptr && ChangeValue(row) == 1;
}

// Writes a flag's value and its staged value.
void setFlag(const char* section, const char* key, const char* value)
{
    tag_IniElement* row = store().find(section, key);
    if (row == nullptr)
        return;
    // Both copies get the value, so applying this row later cannot bring an older staged value
    // back. The marks stay as they were.
    copyField(row->value, sizeof row->value, value);
    copyField(row->pending, sizeof row->pending, value);
}

bool decoderStarted() { return liveIs("additional", "decoderstart", "1"); }

// 0 NTSC, 1 PAL: video/modulation, or the detected standard when it is 0 (automatic).
int standardIndex()
{
    int modulation = liveNumber("video", "modulation");
    // Only 2 selects PAL. With modulation 0 and a detected 2 the result is 1; with modulation 1 it
    // is 0 whatever was detected.
    return (modulation == 0 ? liveNumber("video", "actualmodulation") : modulation) == 2 ? 1 : 0;
}

// The codec lock (set 1299, semaphore 0) for an encoder change. The capture
// thread holds it for one frame at a time, so the wait is bounded: a lock left
// taken by a program that died must not stop the store's apply pass.
class CodecLock {
public:
    CodecLock()
    {
        int id = hubIpc().codecLockSemId;
        taken_ = id >= 0 && P_Sem_timed(id, 0, tool::kCodecLockMs) == 0;
        if (!taken_)
            std::printf("ctlhub: codec lock not free after %d ms; changing the encoder without it\n",
                        tool::kCodecLockMs);
    }
    ~CodecLock()
    {
        // Released only if it was taken: an extra V after a timed-out wait would raise the count
        // and let two holders in at once.
        if (taken_)
            V_Sem(hubIpc().codecLockSemId, 0);
    }
    // A copy would release the same semaphore a second time.
    CodecLock(const CodecLock&) = delete;
    CodecLock& operator=(const CodecLock&) = delete;

private:
    bool taken_ = false;
};

bool openCodecDevice(const char* path)
{
    // A codec that is already attached is used as it is, and path is then not opened.
    if (vcodex_attached() || vcodex_open(path) > 0)
        return true;
    std::printf("ctlhub: cannot open the codec device %s\n", path);
    return false;
}

// Waits for the streaming server that loses the codec to drop its clients
// ("2"), then lets the one that gains it accept them ("0"). The store lock is
// held meanwhile, so the wait is bounded, and skipped when no streaming
// server runs.
void codecTypeHandshake()
{
    char* status = getConfigValue("additional", "streamstatus", nullptr, nullptr);
    if (status == nullptr)
        return;
    if (IsProcessRunning("mediasrv") > 0) {
        int waitedMs = 0;
        // Another process writes this byte in the shared store, so it is loaded atomically on
        // every round.
        while (__atomic_load_n(&status[0], __ATOMIC_ACQUIRE) != '2') {
            if (waitedMs >= tool::kStreamHandshakeMs) {
                std::printf("ctlhub: no streaming server released the codec within %d ms\n", tool::kStreamHandshakeMs);
                break;
            }
            pause(kHandshakePoll);
            // Counts only the sleeps, 100 ms a round. The status is tested before the limit, so an
            // answer that arrives during the last sleep still counts.
            waitedMs += int(kHandshakePoll / 1000);
        }
    }
    // The terminator is written before the digit, and the release store keeps that order: a
    // process that sees '0' also sees a one-character string. This point is reached after a
    // timeout and without a server too, so the new type is not held back by a missing answer.
    status[1] = '\0';
    __atomic_store_n(&status[0], '0', __ATOMIC_RELEASE);
}

void encodeStandardForCodecType()
{
    // Any other text in codectype sends no command, and channel 0 keeps the standard it had.
    if (liveIs("video", "codectype", kMpeg4))
        step(encode_standard(0, kEncodeMpeg4));
    else if (liveIs("video", "codectype", kMjpeg))
        step(encode_standard(0, kEncodeJpeg));
}

// The input standard on the video decoder's own driver: a write to register 0
// (input control) of bank 0.
void setDecoderStandard(BoardNode& decoder, unsigned char code)
{
    board::DecoderBankedAccess access{};
    access.reg = board::kDecoderInputControl;
    access.data = code;
    access.operation = board::kBankedWrite0;
    if (decoder.request(board::kDecoderBankedRequest, &access) != 0)
        std::printf("ctlhub: the video decoder refused its input standard\n");
}

void vcodec_system_setting()
{
    step(set_operation_mode(2));
    step(set_sdram_size(512));
    step(set_channel_size(2));
    step(set_maximum_gopm(1));
    step(operation_mode_2(liveNumber("additional", "decoderstart") != 0 ? 2 : 0));
    step(set_input_video_sync_mode(0));
    step(set_max_output_data_size(256));
    step(set_channel_id_interface_mode(0));
    step(physical_chid_assign(0, 0));
    step(physical_chid_assign(1, 0));
    encodeStandardForCodecType();
    // Channel 1 is JPEG whatever codectype says; only channel 0 follows the setting.
    step(encode_standard(1, kEncodeJpeg));
    step(decode_mode(512));
}

void vcodec_video_setting1()
{
    apply("motiondetect", "enable");
    step(motion_detect_on_off(liveNumber("motiondetect", "enable")));
    apply("motiondetect", "winsensitivity");
    // The setting counts from 1 and the parameter from 0, so a sensitivity of 4 is passed as 3.
    motionParameter(liveNumber("motiondetect", "winsensitivity") - 1);
}

void vcodec_video_setting2()
{
    BoardNode decoder(board::kDecoderNode);
    // Leaving here keeps the keys below staged and sends none of this function's encoder commands.
    if (!decoder.isOpen()) {
        std::printf("/dev/adv7180-0 Open Error..===========================\n");
        return;
    }
    // All of these are applied before the first one is read, because size, standard and rate are
    // worked out together from live values. The codec type is not among them: Video_Setting
    // applies it earlier, since a change needs the hand-shake.
    for (const char* key :
         {"keyinterval", "size", "quality", "quant", "bitrate", "modulation", "maxframe", "actualmodulation"})
        apply("video", key);

    const int standard = standardIndex();
    int modulation = liveNumber("video", "modulation");
    // A setting of 0 or out of range selects automatic detection. The decoder stays on automatic
    // even when the detected standard is PAL; the detected value serves only for the encoder's
    // sizes and rates.
    setDecoderStandard(decoder, kDecoderStandards[modulation == 1 || modulation == 2 ? modulation : 0]);

    int size = liveNumber("video", "size");
    // Keeps the index inside the table: a size outside 1 to 5 takes the region of size 1.
    const SizeRow& region = kSizes[size >= 1 && size <= 5 ? size - 1 : 0];
    step(vcodec_set_video_res(size - 1, standard));
    step(encode_region_info(1, 0, 0, region.width, standard ? region.palHeight : region.ntscHeight));
    step(rate_control_mode(0, liveIs("video", "quality", "1") ? 2 : 0));
    int quant = liveNumber("video", "quant");
    // MPEG-4 takes quant unchanged, while the JPEG code runs the other way: quant 8 gives 65 - 32
    // = 33, and quant 1 gives 61.
    if (liveIs("video", "codectype", kMpeg4))
        step(set_quality(0, quant));
    else if (liveIs("video", "codectype", kMjpeg))
        step(set_qscale_code(0, 65 - 4 * quant));
    step(set_cbr(0, uint16_t(liveNumber("video", "bitrate") * region.bitRateFactor)));
    step(rate_control_mode(1, 0));
    step(set_qscale_code(1, 75));
    step(gop_structure(0, 1, liveNumber("video", "keyinterval"), 1));
    step(mpeg_encode_parameter(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1));
    step(reference_picture(0));
    int maxframe = liveNumber("video", "maxframe");
    // The row comes from maxframe and the column from the standard: maxframe 2 on PAL picks 8. A
    // value outside 1 to 5 falls back to the first row, the slowest rate.
    step(recoding_frame_rate_control(0, kFrameRates[maxframe >= 1 && maxframe <= 5 ? maxframe - 1 : 0][standard], 1));
    step(recoding_frame_rate_control(1, kSecondChannelRate[standard], 1));
}

void vcodec_video_setting3()
{
    step(audio_encode_standard(0));
    step(audio_input_format(2, 0, 1));
    step(enc_audio_packet_size(10));
    step(audio_decode_standard(0));
    step(audio_output_format(2, 1, 1));
}

// The set-up of a freshly reset chip (boot and reset).
void setUpChip()
{
    // Parts 1 and 2 also apply whatever motion and video keys are staged, so a reset can make
    // waiting values live.
    vcodec_system_setting();
    vcodec_video_setting1();
    vcodec_video_setting2();
    vcodec_video_setting3();
}

void stopDecoderIfStarted()
{
    // The callers stop the decoder before the encoder and start it again after the encoder, in
    // reverse order.
    if (decoderStarted()) {
        video_decoder_stop(kDecoderChannels);
        pause(kEncoderPause);
    }
}

void startDecoderIfStarted()
{
    if (decoderStarted()) {
        video_decoder_start(kDecoderChannels);
        pause(kEncoderPause);
    }
}

// Segment 1239 for the motion windows; bound on first use.
MotionMaskBlock* motionMask()
{
    static MotionMaskBlock block;
    static bool bound = false;
    if (!bound) {
        auto segment = AttachShm<unsigned char>(ipc::kMotionMaskKey, ipc::kMotionMaskSize);
        // bound stays false when either step fails, so the next call tries again; until then
        // callers get null.
        if (!segment || block.initSem(Semaphore::kOpener, ipc::kMotionMaskSemKey) != 1)
            return nullptr;
        block.initMotionBlock(segment.address);
        bound = true;
    }
    return &block;
}

unsigned char signedRegister(int value)
{
    // Two's complement in one byte: -1 gives -25, stored as 0xE7. Settings from -5 to 5 fit; 6
    // would give 150 and wrap to a negative value.
    return static_cast<unsigned char>(static_cast<signed char>(kPictureStep * value));
}
// -2 gives 128 - 50 = 78 and 5 gives 253; beyond -5 to 5 the result no longer fits a byte.
unsigned char centredRegister(int value) { return static_cast<unsigned char>(kPictureCentre + kPictureStep * value); }

} // namespace

void initial_vcodec(const char* devicePath)
{
    if (!openCodecDevice(devicePath))
        return;
    // Taken after the device is open, so a failed open does not hold up the capture thread. It is
    // held to the end of the function, across the reset and the whole set-up.
    CodecLock lock;
    vcodec_int_disable();
    if (vcodec_reset() != 1)
        return;
    setUpChip();
    vcodec_int_enable();
}

void Reset_VCODEC()
{
    if (!openCodecDevice(kCodecDevice))
        return;
    CodecLock lock;
    if (vcodec_reset() == 1)
        setUpChip();
}

void Video_Setting(tag_IniElement* section)
{
    // Nothing is done unless the section row itself was pending. VideoText_Setting has cleared
    // that mark if only the text keys were staged, which spares the encoder a restart.
    if (section == nullptr || ChangeValue(section) != 1)
        return;
    // The hand-shake comes before the codec lock, so frames can still be captured while the
    // streaming server lets go.
    if (apply("video", "codectype"))
        codecTypeHandshake();

    CodecLock lock;
    encodeStandardForCodecType();
    stopDecoderIfStarted();
    encoder_stop();
    pause(kEncoderPause);
    vcodec_video_setting2();
    // Also applies any staged keys of section image, together with its section row.
    Image_Setting();
    encoder_start();
    startDecoderIfStarted();
    setFlag("additional", "isencodestart", "0");
}

void VideoText_Setting()
{
    apply("video", "text");
    apply("video", "imprinttimestamp");
    tag_IniElement* section = store().findSection("video", true);
    if (section == nullptr)
        return;
    bool otherPending = false;
    // The keys of a section follow its row directly, so the scan ends at the first row that is not
    // a key, or at the end of the store for the last section.
    for (tag_IniElement* row = section + 1; row < store().end() && (row->flags & row_flag::kKey); ++row)
        otherPending |= (row->flags & row_flag::kPending) != 0;
    // Uses up the section's mark. With only the text staged, Video_Setting then returns at once;
    // with quant staged as well, the mark stays and the encoder is set up again.
    if (!otherPending)
        ChangeValue(section);
}

void Image_Setting()
{
    apply("image", "mode");
    // Read after mode has been applied. Any value other than "preview" takes the branch that keeps
    // the staged values.
    const bool preview = liveIs("image", "mode", "preview");
    int values[4] = {};
    const char* const keys[4] = {"brightness", "saturation", "contrast", "hue"};
    for (int i = 0; i < 4; ++i) {
        tag_IniElement* row = store().find("image", keys[i]);
        if (row == nullptr)
            continue;
        if (preview) {
            // Shown, not kept: a later "restore" programs the live values again.
            bool staged = (row->flags & kMarks) == row_flag::kPending;
            // With a live brightness of 1 and a staged 3, a preview programs 75 and the store
            // keeps 1. A key carrying both marks shows its live value.
            values[i] = std::atoi(staged ? row->pending : row->value);
            discardStaged(row);
        } else {
            if (!markedStaged(row))
                ChangeValue(row);
            values[i] = std::atoi(row->value);
        }
    }
    // A preview lasts for one call: the mode falls back to "save", so the next call applies staged
    // values unless "preview" is staged again.
    setLiveValue("image", "mode", "save");
    adv7180_set_brightness(signedRegister(values[0]));
    adv7180_set_saturation(centredRegister(values[1]));
    adv7180_set_contract(centredRegister(values[2]));
    adv7180_set_hue(signedRegister(values[3]));
    applySectionRow("image");
}

void MotionDetection_Setting()
{
    CodecLock lock;
    apply("motiondetect", "showalert");
    const int showAlert = liveNumber("motiondetect", "showalert");
    // Without the segment the keys are still applied; only the shared windows stay unwritten.
    MotionMaskBlock* mask = motionMask();
    for (int n = 1; n <= 3; ++n) {
        char key[32];
        for (const char* format :
             {"triggerdo1_%02d", "triggerdo2_%02d", "sendviaemail%02d", "sendviaftp%02d", "sendhttpevent%02d",
              "eventserver%02d", "customcgicmd%02d", "winname%02d", "winenable%02d"}) {
            std::snprintf(key, sizeof key, format, n);
            apply("motiondetect", key);
        }
        int geometry[5] = {};
        const char* const formats[5] = {"winleft%02d", "wintop%02d", "winwidth%02d", "winheight%02d", "winobjsize%02d"};
        for (int i = 0; i < 5; ++i) {
            std::snprintf(key, sizeof key, formats[i], n);
            apply("motiondetect", key);
            // Read after the key was applied, so the window gets the new value, or the unchanged
            // live one if nothing was staged.
            geometry[i] = liveNumber("motiondetect", key);
        }
        std::snprintf(key, sizeof key, "winenable%02d", n);
        // Key names count windows from 1 and the block from 0: the winleft02 value goes to index
        // 1. winenable was applied in the first loop, and its name is built again because key now
        // holds winobjsize.
        if (mask != nullptr)
            mask->setMaskBlock(n - 1, geometry[0], geometry[1], geometry[2], geometry[3], geometry[4],
                               liveNumber("motiondetect", key), showAlert);
    }
    // The chip is touched only when enable was staged. A sensitivity staged alone stays pending
    // until a later pass brings enable with it.
    if (apply("motiondetect", "enable")) {
        stopDecoderIfStarted();
        encoder_stop();
        pause(kEncoderPause);
        motion_detect_on_off(liveNumber("motiondetect", "enable"));
        pause(kSettlePause);
        apply("motiondetect", "winsensitivity");
        motionParameter(liveNumber("motiondetect", "winsensitivity") - 1);
        pause(kSettlePause);
        encoder_start();
        pause(kSettlePause);
        startDecoderIfStarted();
    }
    applySectionRow("motiondetect");
    setFlag("additional", "isencodestart", "0");
}

void Audio_Setting()
{
    apply("audio", "source");
    // The tool runs on every call for the live source, even when only enable changed. A source
    // other than 1 or 2 runs no tool.
    if (liveIs("audio", "source", "1")) {
        runTool({tool::kAudioCodecTool, "1", "1", "77"}, tool::kToolMs);
        runTool({tool::kAudioCodecTool, "1", "47", "85"}, tool::kToolMs);
    } else if (liveIs("audio", "source", "2")) {
        runTool({tool::kAudioCodecTool, "1", "1", "93"}, tool::kToolMs);
        runTool({tool::kAudioCodecTool, "1", "47", "341"}, tool::kToolMs);
    }
    apply("audio", "enable");
    applySectionRow("audio");
}

} // namespace hub
