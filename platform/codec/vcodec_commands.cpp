// Command wrappers: one per chip command, word by word or as one batch.
#include <cstdio>
#include <cstring>

#include "vcodec.h"
#include "vcodec_chip.h"
#include "vcodec_commands.h"
#include "vcodec_internal.h"

namespace {

// Turns chip commands into 16-bit words and passes them to the driver. Wrappers that address a
// channel fold its number into the command word first. There are two routes: sendWords makes one
// driver request per word, while sendBatch packs a command and up to five parameters into a single
// record. Both end in codecIoctl, so without an attached port they return -EBADF. Parameters are
// cut to 16 bits and mostly not range-checked, so the caller must choose values that suit the
// command. Longer parameter lists and text take the word route.
constexpr uint16_t word(vc_command command, int channel = 0) { return VC_ON_CHANNEL(command, channel); }

// Sends line, x, y and the character count as a four-parameter header, then one word per
// character. The text AB, for example, gives a count of 2 followed by 0x0041 and 0x0042. A null
// text counts as empty, so only the header goes out. The text must be null-terminated, because its
// length comes from strlen.
int sendText(uint16_t command, int line, int x, int y, const char* text)
{
    size_t length = text ? std::strlen(text) : 0;
    int rc = sendWords(command, {line, x, y, int(length)});
    // The cast stops bytes of 0x80 and above from being sign-extended where char is signed: 0xE9
    // goes out as 0x00E9 rather than 0xFFE9. A negative result from the header or from a character
    // ends the loop and is returned, by which time the earlier words have already been sent.
    for (size_t i = 0; i < length && rc >= 0; ++i)
        rc = write_rx_fifo(static_cast<unsigned char>(text[i]));
    return rc;
}

} // namespace

// Sends the command word and then the parameters in list order, each through its own driver
// request. The list has no upper limit here, so commands with six parameters must use this route
// instead of a batch. An empty list sends the command alone. The return value is that of the last
// request made.
int sendWords(uint16_t command, std::initializer_list<int> params)
{
    int rc = write_rx_fifo(command);
    for (int p : params) {
        // The test comes before each write, so a failed command word is not followed by its
        // parameters. A failure partway through returns that error but does not withdraw the words
        // already sent.
        if (rc < 0)
            break;
        rc = write_rx_fifo(p);
    }
    return rc;
}

// Builds one record and hands it over in a single request, so the command and its parameters reach
// the driver together. Callers must keep to five parameters: the count field takes the full list
// size, while the record has room for just five values.
int sendBatch(uint16_t command, std::initializer_list<int> params)
{
    // Zero-filling leaves the padding and the unused parameter slots at zero. The fields are then
    // stored big-endian whatever the host's byte order, so a parameter of 0x0102 becomes the bytes
    // 01 02.
    tag_ChipCmdBatch batch{};
    vc_store_be16(batch.count, uint16_t(params.size()));
    // The request field gets the code of the single-word RX request, most significant byte first:
    // 40 02 F2 04. The request that actually carries the record is VC_REQ_CMD_BATCH, in the return
    // statement.
    uint32_t request = VC_REQ_RX_WORD;
    batch.request[0] = uint8_t(request >> 24);
    batch.request[1] = uint8_t(request >> 16);
    batch.request[2] = uint8_t(request >> 8);
    batch.request[3] = uint8_t(request);
    vc_store_be16(batch.command, command);
    size_t i = 0;
    // The index guard keeps a longer list from writing past the params array. The conversion keeps
    // the low 16 bits, so -1 is stored as 0xFFFF and 0x10000 as 0.
    for (int p : params)
        if (i < VC_BATCH_MAX_PARAMS)
            vc_store_be16(batch.params[i++], uint16_t(p));
    return codecIoctl(VC_REQ_CMD_BATCH, reinterpret_cast<unsigned long>(&batch));
}

// Takes a complete command word, so any channel must already be encoded in it. Bits of command
// above bit 15 are dropped.
int write_parm(int command, int value) { return sendBatch(uint16_t(command), {value}); }

// Composes a request word, which differs from a command word in having bit 0 clear, and sends it
// without collecting the reply. The masks keep each number inside its own field, so an oversized
// id cannot spill into the channel bits. Group 4, channel 0, id 1 gives 0x8000 + 0x2000 + 2 =
// 0xA002, the same value as VC_MSG_INPUT_QUERY.
int read_vcodex_register(int group, int channel, int id)
{
    return write_rx_fifo(
        VC_REQUEST_WORD(unsigned(group) & 0xF, unsigned(channel) & VC_MAX_CHANNEL, unsigned(id) & 0x3F));
}

// Sends the request word and then reads the TX register in the same call. A failed send is
// returned before TX is touched. A successful read lies between 0 and 65535, so a negative result
// can only be an error.
int read_register(int group, int channel, int id)
{
    int rc = read_vcodex_register(group, channel, id);
    if (rc < 0)
        return rc;
    return VCODEC_Read_Reg(int(VC_REQ_TX_READ));
}

// ---- group 0 ----
int ack_for_tx(void) { return sendBatch(word(VC_CMD_ACK_FOR_TX), {}); }
int set_operation_mode(int mode) { return sendBatch(word(VC_CMD_SET_OPERATION_MODE), {mode}); }
int set_sdram_size(int size) { return sendBatch(word(VC_CMD_SET_SDRAM_SIZE), {size}); }
int set_maximum_video_size(int width, int height)
{
    return sendBatch(word(VC_CMD_SET_MAXIMUM_VIDEO_SIZE), {width, height});
}
int set_channel_size(int size) { return sendBatch(word(VC_CMD_SET_CHANNEL_SIZE), {size}); }
int set_maximum_gopm(int gopm) { return sendBatch(word(VC_CMD_SET_MAXIMUM_GOPM), {gopm}); }
int set_encoder_buffer_size(int a, int b, int c, int d)
{
    return sendBatch(word(VC_CMD_SET_ENCODER_BUFFER_SIZE), {a, b, c, d});
}
int set_decoder_buffer_size(int a, int b, int c, int d, int e)
{
    return sendBatch(word(VC_CMD_SET_DECODER_BUFFER_SIZE), {a, b, c, d, e});
}
// With an empty list this is a single request carrying the bare command word. The same holds for
// the other wrappers that call sendWords with no parameters.
int sdram_allocation(void) { return sendWords(word(VC_CMD_SDRAM_ALLOCATION), {}); }
int set_gio_mode(int mode) { return sendBatch(word(VC_CMD_SET_GIO_MODE), {mode}); }
int operation_mode_2(int mode) { return sendWords(word(VC_CMD_OPERATION_MODE_2), {mode}); }

// ---- group 1 ----
int video_encoder_start(int channels)
{
    std::printf("video_encoder_start : 0x%04x\n", channels);
    // This goes straight to the chip as a batch and leaves the started flag of encoder_start
    // unchanged. Mixing the two interfaces therefore lets that flag disagree with what the chip
    // was last told.
    return sendBatch(word(VC_CMD_VIDEO_ENCODER_START), {channels});
}
int video_encoder_stop(int channels)
{
    std::printf("video_encoder_stop : 0x%04x\n", channels);
    return sendBatch(word(VC_CMD_VIDEO_ENCODER_STOP), {channels});
}
int output_stream_format(int format) { return sendBatch(word(VC_CMD_OUTPUT_STREAM_FORMAT), {format}); }
int set_max_output_data_size(int size) { return sendBatch(word(VC_CMD_SET_MAX_OUTPUT_DATA_SIZE), {size}); }
// Sends a preparing command, waits 1000 microseconds and then sends the time itself. The result of
// the first command is not returned, so the caller sees only the outcome of the second.
int SetEncTime(unsigned int time)
{
    sendWords(word(VC_CMD_ENC_TIME_PREPARE), {1});
    codecPause(1000);
    // The 32-bit time is split into 15, 15 and 2 bits, lowest part first, which leaves bit 15 of
    // each parameter clear. A time of 100000 becomes 1696, 3 and 0, since 3 * 32768 + 1696 =
    // 100000.
    return sendWords(word(VC_CMD_ENC_TIME), {int(time & 0x7FFF), int((time >> 15) & 0x7FFF), int(time >> 30)});
}

// ---- group 2 ----
int video_decoder_start(int mode)
{
    std::printf("video_decoder_start : 0x%04x\n", mode);
    return sendBatch(word(VC_CMD_VIDEO_DECODER_START), {mode});
}
int video_decoder_stop(int mode)
{
    std::printf("video_decoder_stop : 0x%04x\n", mode);
    return sendBatch(word(VC_CMD_VIDEO_DECODER_STOP), {mode});
}
int dec_resume(void) { return sendWords(word(VC_CMD_DEC_RESUME), {}); }
int dec_pause(void) { return sendWords(word(VC_CMD_DEC_PAUSE), {}); }
int input_stream_format(int format) { return sendBatch(word(VC_CMD_INPUT_STREAM_FORMAT), {format}); }
int sync_lock_count_number(int count) { return sendBatch(word(VC_CMD_SYNC_LOCK_COUNT_NUMBER), {count}); }
int decode_mode(int mode) { return sendBatch(word(VC_CMD_DECODE_MODE), {mode}); }
int decoder_stc_speed_control(int speed) { return sendBatch(word(VC_CMD_DECODER_STC_SPEED_CONTROL), {speed}); }
int decoder_av_input_buffer_depth_control(int video, int audio)
{
    return sendWords(word(VC_CMD_DECODER_AV_INPUT_BUFFER_DEPTH_CONTROL), {video, audio});
}

// ---- group 3 ----
int osd_on_off(int channel, int on)
{
    std::printf("[OSD ON/OFF]\n");
    return sendBatch(word(VC_CMD_OSD_ON_OFF, channel), {on});
}
// Loads all sixteen entries in order with five bytes each, so the table must really have sixteen
// rows. The first negative result stops the loop, and the entries sent before it are not undone.
int set_palette(const unsigned char table[16][5])
{
    int rc = 0;
    for (unsigned i = 0; i < 16 && rc >= 0; ++i) {
        // The id field of a command word starts at bit 1, so adding i << 1 raises the id by i and
        // leaves the set bit alone. Entry 3 adds 6 to the base word, and entry 15 adds 30.
        uint16_t entryCommand = uint16_t(VC_CMD_SET_PALETTE + (i << 1)); // ids follow the entries
        rc = sendWords(entryCommand, {table[i][0], table[i][1], table[i][2], table[i][3], table[i][4]});
    }
    return rc;
}
// Each value is reduced to its low byte before it is sent, so -1 goes out as 0x00FF instead of
// 0xFFFF.
int set_font(int selector, int colour1, int colour2, int colour3)
{
    return sendWords(word(VC_CMD_SET_FONT), {selector & 0xFF, colour1 & 0xFF, colour2 & 0xFF, colour3 & 0xFF});
}
// Here y comes after the text, unlike in the encoder variants, but sendText still puts it third in
// the header. It is also cut to 8 bits, so 256 becomes 0, while line and x keep 16 bits.
int display_string(int line, int x, const char* text, int y)
{
    return sendText(word(VC_CMD_DISPLAY_STRING), line, x, y & 0xFF, text);
}
// Six parameters exceed the five that a batch can hold, so this goes word by word. Only e and f
// are cut to 8 bits.
int fill_rect(int a, int b, int c, int d, int e, int f)
{
    return sendWords(word(VC_CMD_FILL_RECT), {a, b, c, d, e & 0xFF, f & 0xFF});
}
// Issues four batches in a fixed order. Only the result of the last one is returned, so a zero or
// positive value says nothing about the first three.
int show_Time(void)
{
    sendBatch(word(VC_CMD_SHOW_TIME_1), {1, 2, 3});
    sendBatch(word(VC_CMD_SHOW_TIME_2), {0});
    sendBatch(word(VC_CMD_SHOW_TIME_3), {1});
    return sendBatch(word(VC_CMD_SHOW_TIME_4), {10, 10});
}
int enc_osd_on_off(int channel, int on)
{
    std::printf("[ENC OSD ON/OFF]\n");
    return sendBatch(word(VC_CMD_ENC_OSD_ON_OFF, channel), {on});
}
// Puts the channel into the command word, so the header keeps the same four parameters as
// display_string. Here y is passed on without the 8-bit cut.
int display_string_enc(int channel, int line, int x, int y, const char* text)
{
    return sendText(word(VC_CMD_DISPLAY_STRING_ENC, channel), line, x, y, text);
}
int enc_display_string(int line, int x, int y, const char* text) { return display_string_enc(0, line, x, y, text); }
// Also needs the word route for its six parameters. Unlike fill_rect, it passes e and f without
// reducing them to a byte.
int OSD_fill_rect_enc(int channel, int a, int b, int c, int d, int e, int f)
{
    return sendWords(word(VC_CMD_OSD_FILL_RECT_ENC, channel), {a, b, c, d, e, f});
}

// ---- group 4 ----
int set_input_video_parameter(int width, int lines, int mode)
{
    return sendBatch(word(VC_CMD_SET_INPUT_VIDEO_PARAMETER), {width, lines, mode});
}
int set_input_video_clock_inversion(int on) { return sendBatch(word(VC_CMD_SET_INPUT_VIDEO_CLOCK_INVERSION), {on}); }
int set_input_video_sync_mode(int mode) { return sendBatch(word(VC_CMD_SET_INPUT_VIDEO_SYNC_MODE), {mode}); }
int enc_vertical_offset_mode(int mode) { return sendBatch(word(VC_CMD_ENC_VERTICAL_OFFSET_MODE), {mode}); }
int enc_vertical_offset(int top, int bottom) { return sendBatch(word(VC_CMD_ENC_VERTICAL_OFFSET), {top, bottom}); }
int set_field_sync_mode(int mode) { return sendBatch(word(VC_CMD_SET_FIELD_SYNC_MODE), {mode}); }
int set_first_field_decision_parameter(int value)
{
    return sendBatch(word(VC_CMD_SET_FIRST_FIELD_DECISION_PARAMETER), {value});
}
int set_video_input_sync_polarity(int polarity)
{
    return sendBatch(word(VC_CMD_SET_VIDEO_INPUT_SYNC_POLARITY), {polarity});
}
int input_video_data_saturation_value(int a, int b, int c, int d)
{
    return sendBatch(word(VC_CMD_INPUT_VIDEO_DATA_SATURATION_VALUE), {a, b, c, d});
}
int set_preprocess(int mode) { return sendBatch(word(VC_CMD_SET_PREPROCESS), {mode}); }
int set_input_video_shift_right_size(int size)
{
    return sendBatch(word(VC_CMD_SET_INPUT_VIDEO_SHIFT_RIGHT_SIZE), {size});
}
int set_channel_id_interface_mode(int mode) { return sendBatch(word(VC_CMD_SET_CHANNEL_ID_INTERFACE_MODE), {mode}); }
int watermark_enable(int on) { return sendBatch(word(VC_CMD_WATERMARK_ENABLE), {on}); }
int watermark_strength(int strength) { return sendBatch(word(VC_CMD_WATERMARK_STRENGTH), {strength}); }
int watermark_key_update(void) { return sendWords(word(VC_CMD_WATERMARK_KEY_UPDATE), {}); }
int reference_picture(int channel) { return sendWords(word(VC_CMD_REFERENCE_PICTURE, channel), {}); }
int motion_detect_on_off(int on) { return sendWords(word(VC_CMD_MOTION_DETECT_ON_OFF), {on}); }
int framerate_control_mode(void) { return sendWords(word(VC_CMD_FRAMERATE_CONTROL_MODE), {}); }
// Hours, minutes and seconds travel as three separate parameters, neither packed together nor
// checked for range.
int set_time_code(int hours, int minutes, int seconds)
{
    return sendBatch(word(VC_CMD_SET_TIME_CODE), {hours, minutes, seconds});
}

// ---- group 5 ----
int enc_restart(int channel) { return sendWords(word(VC_CMD_ENC_RESTART, channel), {}); }
int enc_pause(int channel) { return sendWords(word(VC_CMD_ENC_PAUSE, channel), {}); }
int encode_standard(int channel, int standard) { return sendBatch(word(VC_CMD_ENCODE_STANDARD, channel), {standard}); }
int rate_control_mode(int channel, int mode) { return sendBatch(word(VC_CMD_RATE_CONTROL_MODE, channel), {mode}); }
int set_qscale_code(int channel, int code) { return sendBatch(word(VC_CMD_SET_QSCALE_CODE, channel), {code}); }
int rate_control_parm_CBR(int channel, int rate)
{
    return sendBatch(word(VC_CMD_RATE_CONTROL_PARM_CBR, channel), {rate});
}
int gop_structure(int channel, int a, int interval, int c)
{
    return sendWords(word(VC_CMD_GOP_STRUCTURE, channel), {a, interval, c});
}
int force_I(int channel) { return sendWords(word(VC_CMD_FORCE_I, channel), {}); }
int mpeg4_resync_mode(int channel, int mode) { return sendBatch(word(VC_CMD_MPEG4_RESYNC_MODE, channel), {mode}); }
int mpeg4_resync_interval(int channel, int interval)
{
    return sendBatch(word(VC_CMD_MPEG4_RESYNC_INTERVAL, channel), {interval});
}
// Packs eleven small settings into one parameter, so the batch carries a single value. Bits beyond
// a field's width are dropped without an error: an a1 of 4 is sent as 0.
int mpeg_encode_parameter(int channel, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10,
                          int a11)
{
    // From bit 0 upwards: a1 takes two bits, a2 to a5 one each, a6 three bits at 6 to 8, and a7 to
    // a11 one each at 9 to 13. With a1 = 2, a6 = 5, a11 = 1 and the rest zero, the word is 2 + 320
    // + 8192 = 8514, or 0x2142.
    int packed = (a1 & 3) | (a2 & 1) << 2 | (a3 & 1) << 3 | (a4 & 1) << 4 | (a5 & 1) << 5 | (a6 & 7) << 6 |
        (a7 & 1) << 9 | (a8 & 1) << 10 | (a9 & 1) << 11 | (a10 & 1) << 12 | (a11 & 1) << 13;
    return sendBatch(word(VC_CMD_MPEG_ENCODE_PARAMETER, channel), {packed});
}
int physical_chid_assign(int channel, int id) { return sendWords(word(VC_CMD_PHYSICAL_CHID_ASSIGN, channel), {id}); }
int loss_video_channel_recoding_mode(int channel)
{
    return sendWords(word(VC_CMD_LOSS_VIDEO_CHANNEL_RECODING_MODE, channel), {});
}
int input_video_scale_mode(int channel, int a, int b, int c)
{
    return sendWords(word(VC_CMD_INPUT_VIDEO_SCALE_MODE, channel), {a, b, c});
}
int encode_region_info(int channel, int x, int y, int width, int height)
{
    return sendWords(word(VC_CMD_ENCODE_REGION_INFO, channel), {x, y, width, height});
}
int recoding_frame_rate_control(int channel, int rate, int mode)
{
    return sendWords(word(VC_CMD_RECODING_FRAME_RATE_CONTROL, channel), {rate, mode});
}
int motionless_record_mode(int channel, int mode)
{
    return sendWords(word(VC_CMD_MOTIONLESS_RECORD_MODE, channel), {mode});
}
// Passes the five thresholds through in order; motionParameter supplies ready-made sets for
// channel 0.
int motion_detection_parameter(int channel, int p1, int p2, int p3, int p4, int p5)
{
    return sendWords(word(VC_CMD_MOTION_DETECTION_PARAMETER, channel), {p1, p2, p3, p4, p5});
}
int scale_down_two_way(int channel, int a, int b)
{
    return sendWords(word(VC_CMD_SCALE_DOWN_TWO_WAY, channel), {a, b});
}

// ---- group 6 ----
int audio_encode_standard(int standard) { return sendWords(word(VC_CMD_AUDIO_ENCODE_STANDARD), {standard}); }
int audio_input_channel_number(int count) { return sendWords(word(VC_CMD_AUDIO_INPUT_CHANNEL_NUMBER), {count}); }
int audio_input_format(int a, int b, int c) { return sendWords(word(VC_CMD_AUDIO_INPUT_FORMAT), {a, b, c}); }
int enc_audio_clock_inversion(int on) { return sendWords(word(VC_CMD_ENC_AUDIO_CLOCK_INVERSION), {on}); }
int enc_audio_interface_mode(int mode) { return sendWords(word(VC_CMD_ENC_AUDIO_INTERFACE_MODE), {mode}); }
int enc_audio_frame_sync_width(int width) { return sendWords(word(VC_CMD_ENC_AUDIO_FRAME_SYNC_WIDTH), {width}); }
int enc_audio_packet_size(int size) { return sendWords(word(VC_CMD_ENC_AUDIO_PACKET_SIZE), {size}); }

// ---- group 7 ----
int audio_restart(int channel) { return sendWords(word(VC_CMD_AUDIO_RESTART, channel), {}); }
int audio_pause(int channel) { return sendWords(word(VC_CMD_AUDIO_PAUSE, channel), {}); }
int audio_physical_chid_assign(int channel, int id)
{
    return sendWords(word(VC_CMD_AUDIO_PHYSICAL_CHID_ASSIGN, channel), {id});
}

// ---- group 8 ----
int output_video_format(int format) { return sendBatch(word(VC_CMD_OUTPUT_VIDEO_FORMAT), {format}); }
int output_video_clock_inversion(int on) { return sendBatch(word(VC_CMD_OUTPUT_VIDEO_CLOCK_INVERSION), {on}); }
int video_interface_mode(int mode) { return sendBatch(word(VC_CMD_VIDEO_INTERFACE_MODE), {mode}); }
int dec_vertical_offset_mode(int a, int b) { return sendWords(word(VC_CMD_DEC_VERTICAL_OFFSET_MODE), {a, b}); }
int dec_field_sync_mode(int mode) { return sendBatch(word(VC_CMD_DEC_FIELD_SYNC_MODE), {mode}); }
int first_field_decision_parameter(int value)
{
    return sendBatch(word(VC_CMD_FIRST_FIELD_DECISION_PARAMETER), {value});
}
int horizontal_sync_control(int a, int b, int c) { return sendWords(word(VC_CMD_HORIZONTAL_SYNC_CONTROL), {a, b, c}); }
// Six parameters again rule out a batch, so a failure can leave the command partly sent.
int vertical_sync_control(int a, int b, int c, int d, int e, int f)
{
    return sendWords(word(VC_CMD_VERTICAL_SYNC_CONTROL), {a, b, c, d, e, f});
}
int field_sync_control(int a, int b, int c) { return sendWords(word(VC_CMD_FIELD_SYNC_CONTROL), {a, b, c}); }
int video_output_sync_polarity(int polarity) { return sendBatch(word(VC_CMD_VIDEO_OUTPUT_SYNC_POLARITY), {polarity}); }
int output_video_data_saturation_value(int a, int b, int c, int d)
{
    return sendWords(word(VC_CMD_OUTPUT_VIDEO_DATA_SATURATION_VALUE), {a, b, c, d});
}
int zoom_in(int factor) { return sendBatch(word(VC_CMD_ZOOM_IN), {factor}); }
int partial_display_zoom_offset(int x, int y) { return sendWords(word(VC_CMD_PARTIAL_DISPLAY_ZOOM_OFFSET), {x, y}); }
int deinterlace_mode(int mode) { return sendBatch(word(VC_CMD_DEINTERLACE_MODE), {mode}); }
int field_repeat_output_mode(int mode) { return sendBatch(word(VC_CMD_FIELD_REPEAT_OUTPUT_MODE), {mode}); }
int vbi_encod_mode(int mode) { return sendBatch(word(VC_CMD_VBI_ENCOD_MODE), {mode}); }
int colorbar_mode(int mode) { return sendBatch(word(VC_CMD_COLORBAR_MODE), {mode}); }
int borderline_mode(int mode) { return sendBatch(word(VC_CMD_BORDERLINE_MODE), {mode}); }
int borderline_color(int y, int u, int v) { return sendWords(word(VC_CMD_BORDERLINE_COLOR), {y, u, v}); }
int background_color_display_mode(int mode) { return sendBatch(word(VC_CMD_BACKGROUND_COLOR_DISPLAY_MODE), {mode}); }
int background_color(int y, int u, int v) { return sendWords(word(VC_CMD_BACKGROUND_COLOR), {y, u, v}); }
int foreground_video_window(int x, int y, int width, int height)
{
    return sendWords(word(VC_CMD_FOREGROUND_VIDEO_WINDOW), {x, y, width, height});
}
int background_image_download_start(void) { return sendWords(word(VC_CMD_BACKGROUND_IMAGE_DOWNLOAD_START), {}); }
int background_image_download_finish(void) { return sendWords(word(VC_CMD_BACKGROUND_IMAGE_DOWNLOAD_FINISH), {}); }
int background_image_cpature(void) { return sendWords(word(VC_CMD_BACKGROUND_IMAGE_CAPTURE), {}); }
int background_image_display_mode(int mode) { return sendBatch(word(VC_CMD_BACKGROUND_IMAGE_DISPLAY_MODE), {mode}); }
// Sends the same command word as background_image_display_mode, so both functions write one chip
// setting and the later call replaces the earlier one.
int live_on_off(int on)
{
    std::printf("[LIVE ON/OFF]\n");
    return sendBatch(word(VC_CMD_BACKGROUND_IMAGE_DISPLAY_MODE), {on});
}
int monitor_channel_id(int id) { return sendBatch(word(VC_CMD_MONITOR_CHANNEL_ID), {id}); }
int decoder_low_delay_display(int on) { return sendBatch(word(VC_CMD_DECODER_LOW_DELAY_DISPLAY), {on}); }
int step_mode(int on) { return sendBatch(word(VC_CMD_STEP_MODE), {on}); }

// ---- group 9 ----
int decode_standard(int channel, int standard) { return sendBatch(word(VC_CMD_DECODE_STANDARD, channel), {standard}); }
int set_vid_stream_id(int channel, int id) { return sendBatch(word(VC_CMD_SET_VID_STREAM_ID, channel), {id}); }
int freeze(int channel, int on) { return sendBatch(word(VC_CMD_FREEZE, channel), {on}); }
int display(int channel, int on) { return sendBatch(word(VC_CMD_DISPLAY, channel), {on}); }
int scale_down_mode(int channel, int a, int b) { return sendWords(word(VC_CMD_SCALE_DOWN_MODE, channel), {a, b}); }
int display_offset(int channel, int x, int y) { return sendWords(word(VC_CMD_DISPLAY_OFFSET, channel), {x, y}); }
int horizontal_sub_mb_offset(int channel, int offset)
{
    return sendBatch(word(VC_CMD_HORIZONTAL_SUB_MB_OFFSET, channel), {offset});
}
int eq_mode(int channel, int mode) { return sendBatch(word(VC_CMD_EQ_MODE, channel), {mode}); }
int set_eq_parameter(int channel, int a, int b) { return sendWords(word(VC_CMD_SET_EQ_PARAMETER, channel), {a, b}); }
int enhancement_mode(int channel, int mode) { return sendBatch(word(VC_CMD_ENHANCEMENT_MODE, channel), {mode}); }
int brightness(int channel, int value) { return sendBatch(word(VC_CMD_BRIGHTNESS, channel), {value}); }

// ---- group 10 ----
int audio_decode_standard(int standard) { return sendWords(word(VC_CMD_AUDIO_DECODE_STANDARD), {standard}); }
int set_aud_stream_id(int id) { return sendBatch(word(VC_CMD_SET_AUD_STREAM_ID), {id}); }
int audio_output_format(int a, int b, int c) { return sendWords(word(VC_CMD_AUDIO_OUTPUT_FORMAT), {a, b, c}); }
int dec_audio_clock_inversion(int on) { return sendWords(word(VC_CMD_DEC_AUDIO_CLOCK_INVERSION), {on}); }
int dec_audio_interface_mode(int mode) { return sendWords(word(VC_CMD_DEC_AUDIO_INTERFACE_MODE), {mode}); }
int dec_audio_frame_sync_width(int width) { return sendWords(word(VC_CMD_DEC_AUDIO_FRAME_SYNC_WIDTH), {width}); }

// Maps levels 0 to 4 to a row of five motion detection parameters and applies it to channel 0.
// Level 2, for instance, sends 3, 16, 20, 2, 5.
int motionParameter(int level)
{
    static const int kSets[5][5] = {
        {1, 8, 4, 1, 5}, {2, 12, 12, 1, 5}, {3, 16, 20, 2, 5}, {4, 20, 28, 3, 5}, {5, 24, 36, 4, 5}};
    int rc = 0;
    // A level outside the table sends nothing and still returns 0, so the return value does not
    // show whether the level was accepted.
    if (level >= 0 && level < 5) {
        const int* p = kSets[level];
        rc = motion_detection_parameter(0, p[0], p[1], p[2], p[3], p[4]);
    }
    // The pause runs in every case, even when no command was sent or the send failed.
    codecPause(1000);
    return rc;
}
