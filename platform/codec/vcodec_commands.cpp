// Command wrappers: one per chip command, word by word or as one batch.
#include <cstdio>
#include <cstring>

#include "vcodec.h"
#include "vcodec_chip.h"
#include "vcodec_internal.h"

namespace {

constexpr uint16_t word(unsigned group, unsigned id, int channel = 0)
{
    return VC_COMMAND_WORD(group, unsigned(channel) & VC_MAX_CHANNEL, id);
}

int sendText(uint16_t command, int line, int x, int y, const char* text)
{
    size_t length = text ? std::strlen(text) : 0;
    int rc = sendWords(command, {line, x, y, int(length)});
    for (size_t i = 0; i < length && rc >= 0; ++i)
        rc = write_rx_fifo(static_cast<unsigned char>(text[i]));
    return rc;
}

} // namespace

int sendWords(uint16_t command, std::initializer_list<int> params)
{
    int rc = write_rx_fifo(command);
    for (int p : params) {
        if (rc < 0)
            break;
        rc = write_rx_fifo(p);
    }
    return rc;
}

int sendBatch(uint16_t command, std::initializer_list<int> params)
{
    tag_ChipCmdBatch batch{};
    vc_store_be16(batch.count, uint16_t(params.size()));
    uint32_t request = VC_REQ_RX_WORD;
    batch.request[0] = uint8_t(request >> 24);
    batch.request[1] = uint8_t(request >> 16);
    batch.request[2] = uint8_t(request >> 8);
    batch.request[3] = uint8_t(request);
    vc_store_be16(batch.command, command);
    size_t i = 0;
    for (int p : params)
        if (i < VC_BATCH_MAX_PARAMS)
            vc_store_be16(batch.params[i++], uint16_t(p));
    return codecIoctl(VC_REQ_CMD_BATCH, reinterpret_cast<unsigned long>(&batch));
}

int write_parm(int command, int value) { return sendBatch(uint16_t(command), {value}); }

int read_vcodex_register(int group, int channel, int id)
{
    return write_rx_fifo(VC_REQUEST_WORD(unsigned(group) & 0xF, unsigned(channel) & VC_MAX_CHANNEL,
                                         unsigned(id) & 0x3F));
}

int read_register(int group, int channel, int id)
{
    int rc = read_vcodex_register(group, channel, id);
    if (rc < 0)
        return rc;
    return VCODEC_Read_Reg(int(VC_REQ_TX_READ));
}

// ---- group 0 ----
int ack_for_tx(void) { return sendBatch(word(0, 1), {}); }
int set_operation_mode(int mode) { return sendBatch(word(0, 2), {mode}); }
int set_sdram_size(int size) { return sendBatch(word(0, 3), {size}); }
int set_maximum_video_size(int width, int height) { return sendBatch(word(0, 4), {width, height}); }
int set_channel_size(int size) { return sendBatch(word(0, 5), {size}); }
int set_maximum_gopm(int gopm) { return sendBatch(word(0, 6), {gopm}); }
int set_encoder_buffer_size(int a, int b, int c, int d) { return sendBatch(word(0, 7), {a, b, c, d}); }
int set_decoder_buffer_size(int a, int b, int c, int d, int e) { return sendBatch(word(0, 8), {a, b, c, d, e}); }
int sdram_allocation(void) { return sendWords(word(0, 9), {}); }
int set_gio_mode(int mode) { return sendBatch(word(0, 18), {mode}); }
int operation_mode_2(int mode) { return sendWords(word(0, 32), {mode}); }

// ---- group 1 ----
int video_encoder_start(int channels)
{
    std::printf("video_encoder_start : 0x%04x\n", channels);
    return sendBatch(word(1, 2), {channels});
}
int video_encoder_stop(int channels)
{
    std::printf("video_encoder_stop : 0x%04x\n", channels);
    return sendBatch(word(1, 3), {channels});
}
int output_stream_format(int format) { return sendBatch(word(1, 4), {format}); }
int set_max_output_data_size(int size) { return sendBatch(word(1, 5), {size}); }
int SetEncTime(unsigned int time)
{
    sendWords(word(1, 16), {1});
    codecPause(1000);
    return sendWords(word(1, 17), {int(time & 0x7FFF), int((time >> 15) & 0x7FFF), int(time >> 30)});
}

// ---- group 2 ----
int video_decoder_start(int mode)
{
    std::printf("video_decoder_start : 0x%04x\n", mode);
    return sendBatch(word(2, 2), {mode});
}
int video_decoder_stop(int mode)
{
    std::printf("video_decoder_stop : 0x%04x\n", mode);
    return sendBatch(word(2, 3), {mode});
}
int dec_resume(void) { return sendWords(word(2, 4), {}); }
int dec_pause(void) { return sendWords(word(2, 5), {}); }
int input_stream_format(int format) { return sendBatch(word(2, 6), {format}); }
int sync_lock_count_number(int count) { return sendBatch(word(2, 7), {count}); }
int decode_mode(int mode) { return sendBatch(word(2, 16), {mode}); }
int decoder_stc_speed_control(int speed) { return sendBatch(word(2, 21), {speed}); }
int decoder_av_input_buffer_depth_control(int video, int audio) { return sendWords(word(2, 23), {video, audio}); }

// ---- group 3 ----
int osd_on_off(int channel, int on)
{
    std::printf("[OSD ON/OFF]\n");
    return sendBatch(word(3, 1, channel), {on});
}
int set_palette(const unsigned char table[16][5])
{
    int rc = 0;
    for (unsigned i = 0; i < 16 && rc >= 0; ++i)
        rc = sendWords(word(3, 2 + i), {table[i][0], table[i][1], table[i][2], table[i][3], table[i][4]});
    return rc;
}
int set_font(int selector, int colour1, int colour2, int colour3)
{
    return sendWords(word(3, 33), {selector & 0xFF, colour1 & 0xFF, colour2 & 0xFF, colour3 & 0xFF});
}
int display_string(int line, int x, const char* text, int y) { return sendText(word(3, 34), line, x, y & 0xFF, text); }
int fill_rect(int a, int b, int c, int d, int e, int f) { return sendWords(word(3, 40), {a, b, c, d, e & 0xFF, f & 0xFF}); }
int show_Time(void)
{
    sendBatch(word(3, 41), {1, 2, 3});
    sendBatch(word(3, 42), {0});
    sendBatch(word(3, 43), {1});
    return sendBatch(word(3, 44), {10, 10});
}
int enc_osd_on_off(int channel, int on)
{
    std::printf("[ENC OSD ON/OFF]\n");
    return sendBatch(word(3, 48, channel), {on});
}
int display_string_enc(int channel, int line, int x, int y, const char* text)
{
    return sendText(word(3, 50, channel), line, x, y, text);
}
int enc_display_string(int line, int x, int y, const char* text) { return display_string_enc(0, line, x, y, text); }
int OSD_fill_rect_enc(int channel, int a, int b, int c, int d, int e, int f)
{
    return sendWords(word(3, 52, channel), {a, b, c, d, e, f});
}

// ---- group 4 ----
int set_input_video_parameter(int width, int lines, int mode) { return sendBatch(word(4, 1), {width, lines, mode}); }
int set_input_video_clock_inversion(int on) { return sendBatch(word(4, 2), {on}); }
int set_input_video_sync_mode(int mode) { return sendBatch(word(4, 3), {mode}); }
int enc_vertical_offset_mode(int mode) { return sendBatch(word(4, 4), {mode}); }
int enc_vertical_offset(int top, int bottom) { return sendBatch(word(4, 5), {top, bottom}); }
int set_field_sync_mode(int mode) { return sendBatch(word(4, 6), {mode}); }
int set_first_field_decision_parameter(int value) { return sendBatch(word(4, 7), {value}); }
int set_video_input_sync_polarity(int polarity) { return sendBatch(word(4, 8), {polarity}); }
int input_video_data_saturation_value(int a, int b, int c, int d) { return sendBatch(word(4, 9), {a, b, c, d}); }
int set_preprocess(int mode) { return sendBatch(word(4, 10), {mode}); }
int set_input_video_shift_right_size(int size) { return sendBatch(word(4, 11), {size}); }
int set_channel_id_interface_mode(int mode) { return sendBatch(word(4, 12), {mode}); }
int watermark_enable(int on) { return sendBatch(word(4, 13), {on}); }
int watermark_strength(int strength) { return sendBatch(word(4, 14), {strength}); }
int watermark_key_update(void) { return sendWords(word(4, 16), {}); }
int reference_picture(int channel) { return sendWords(word(4, 17, channel), {}); }
int motion_detect_on_off(int on) { return sendWords(word(4, 21), {on}); }
int framerate_control_mode(void) { return sendWords(word(4, 27), {}); }
int set_time_code(int hours, int minutes, int seconds) { return sendBatch(word(4, 32), {hours, minutes, seconds}); }

// ---- group 5 ----
int enc_restart(int channel) { return sendWords(word(5, 1, channel), {}); }
int enc_pause(int channel) { return sendWords(word(5, 2, channel), {}); }
int encode_standard(int channel, int standard) { return sendBatch(word(5, 3, channel), {standard}); }
int rate_control_mode(int channel, int mode) { return sendBatch(word(5, 4, channel), {mode}); }
int set_qscale_code(int channel, int code) { return sendBatch(word(5, 5, channel), {code}); }
int rate_control_parm_CBR(int channel, int rate) { return sendBatch(word(5, 6, channel), {rate}); }
int gop_structure(int channel, int a, int interval, int c) { return sendWords(word(5, 7, channel), {a, interval, c}); }
int force_I(int channel) { return sendWords(word(5, 8, channel), {}); }
int mpeg4_resync_mode(int channel, int mode) { return sendBatch(word(5, 9, channel), {mode}); }
int mpeg4_resync_interval(int channel, int interval) { return sendBatch(word(5, 10, channel), {interval}); }
int mpeg_encode_parameter(int channel, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9,
                          int a10, int a11)
{
    int packed = (a1 & 3) | (a2 & 1) << 2 | (a3 & 1) << 3 | (a4 & 1) << 4 | (a5 & 1) << 5 | (a6 & 7) << 6 |
                 (a7 & 1) << 9 | (a8 & 1) << 10 | (a9 & 1) << 11 | (a10 & 1) << 12 | (a11 & 1) << 13;
    return sendBatch(word(5, 11, channel), {packed});
}
int physical_chid_assign(int channel, int id) { return sendWords(word(5, 32, channel), {id}); }
int loss_video_channel_recoding_mode(int channel) { return sendWords(word(5, 33, channel), {}); }
int input_video_scale_mode(int channel, int a, int b, int c) { return sendWords(word(5, 34, channel), {a, b, c}); }
int encode_region_info(int channel, int x, int y, int width, int height)
{
    return sendWords(word(5, 35, channel), {x, y, width, height});
}
int recoding_frame_rate_control(int channel, int rate, int mode) { return sendWords(word(5, 36, channel), {rate, mode}); }
int motionless_record_mode(int channel, int mode) { return sendWords(word(5, 37, channel), {mode}); }
int motion_detection_parameter(int channel, int p1, int p2, int p3, int p4, int p5)
{
    return sendWords(word(5, 38, channel), {p1, p2, p3, p4, p5});
}
int scale_down_two_way(int channel, int a, int b) { return sendWords(word(5, 48, channel), {a, b}); }

// ---- group 6 ----
int audio_encode_standard(int standard) { return sendWords(word(6, 1), {standard}); }
int audio_input_channel_number(int count) { return sendWords(word(6, 2), {count}); }
int audio_input_format(int a, int b, int c) { return sendWords(word(6, 3), {a, b, c}); }
int enc_audio_clock_inversion(int on) { return sendWords(word(6, 4), {on}); }
int enc_audio_interface_mode(int mode) { return sendWords(word(6, 5), {mode}); }
int enc_audio_frame_sync_width(int width) { return sendWords(word(6, 6), {width}); }
int enc_audio_packet_size(int size) { return sendWords(word(6, 16), {size}); }

// ---- group 7 ----
int audio_restart(int channel) { return sendWords(word(7, 1, channel), {}); }
int audio_pause(int channel) { return sendWords(word(7, 2, channel), {}); }
int audio_physical_chid_assign(int channel, int id) { return sendWords(word(7, 3, channel), {id}); }

// ---- group 8 ----
int output_video_format(int format) { return sendBatch(word(8, 1), {format}); }
int output_video_clock_inversion(int on) { return sendBatch(word(8, 2), {on}); }
int video_interface_mode(int mode) { return sendBatch(word(8, 3), {mode}); }
int dec_vertical_offset_mode(int a, int b) { return sendWords(word(8, 4), {a, b}); }
int dec_field_sync_mode(int mode) { return sendBatch(word(8, 5), {mode}); }
int first_field_decision_parameter(int value) { return sendBatch(word(8, 6), {value}); }
int horizontal_sync_control(int a, int b, int c) { return sendWords(word(8, 7), {a, b, c}); }
int vertical_sync_control(int a, int b, int c, int d, int e, int f) { return sendWords(word(8, 8), {a, b, c, d, e, f}); }
int field_sync_control(int a, int b, int c) { return sendWords(word(8, 9), {a, b, c}); }
int video_output_sync_polarity(int polarity) { return sendBatch(word(8, 10), {polarity}); }
int output_video_data_saturation_value(int a, int b, int c, int d) { return sendWords(word(8, 11), {a, b, c, d}); }
int zoom_in(int factor) { return sendBatch(word(8, 16), {factor}); }
int partial_display_zoom_offset(int x, int y) { return sendWords(word(8, 17), {x, y}); }
int deinterlace_mode(int mode) { return sendBatch(word(8, 18), {mode}); }
int field_repeat_output_mode(int mode) { return sendBatch(word(8, 19), {mode}); }
int vbi_encod_mode(int mode) { return sendBatch(word(8, 20), {mode}); }
int colorbar_mode(int mode) { return sendBatch(word(8, 21), {mode}); }
int borderline_mode(int mode) { return sendBatch(word(8, 22), {mode}); }
int borderline_color(int y, int u, int v) { return sendWords(word(8, 23), {y, u, v}); }
int background_color_display_mode(int mode) { return sendBatch(word(8, 24), {mode}); }
int background_color(int y, int u, int v) { return sendWords(word(8, 25), {y, u, v}); }
int foreground_video_window(int x, int y, int width, int height) { return sendWords(word(8, 26), {x, y, width, height}); }
int background_image_download_start(void) { return sendWords(word(8, 27), {}); }
int background_image_download_finish(void) { return sendWords(word(8, 28), {}); }
int background_image_cpature(void) { return sendWords(word(8, 29), {}); }
int background_image_display_mode(int mode) { return sendBatch(word(8, 30), {mode}); }
int live_on_off(int on)
{
    std::printf("[LIVE ON/OFF]\n");
    return sendBatch(word(8, 30), {on});
}
int monitor_channel_id(int id) { return sendBatch(word(8, 31), {id}); }
int decoder_low_delay_display(int on) { return sendBatch(word(8, 38), {on}); }
int step_mode(int on) { return sendBatch(word(8, 48), {on}); }

// ---- group 9 ----
int decode_standard(int channel, int standard) { return sendBatch(word(9, 1, channel), {standard}); }
int set_vid_stream_id(int channel, int id) { return sendBatch(word(9, 2, channel), {id}); }
int freeze(int channel, int on) { return sendBatch(word(9, 3, channel), {on}); }
int display(int channel, int on) { return sendBatch(word(9, 4, channel), {on}); }
int scale_down_mode(int channel, int a, int b) { return sendWords(word(9, 16, channel), {a, b}); }
int display_offset(int channel, int x, int y) { return sendWords(word(9, 17, channel), {x, y}); }
int horizontal_sub_mb_offset(int channel, int offset) { return sendBatch(word(9, 18, channel), {offset}); }
int eq_mode(int channel, int mode) { return sendBatch(word(9, 32, channel), {mode}); }
int set_eq_parameter(int channel, int a, int b) { return sendWords(word(9, 33, channel), {a, b}); }
int enhancement_mode(int channel, int mode) { return sendBatch(word(9, 34, channel), {mode}); }
int brightness(int channel, int value) { return sendBatch(word(9, 35, channel), {value}); }

// ---- group 10 ----
int audio_decode_standard(int standard) { return sendWords(word(10, 1), {standard}); }
int set_aud_stream_id(int id) { return sendBatch(word(10, 2), {id}); }
int audio_output_format(int a, int b, int c) { return sendWords(word(10, 3), {a, b, c}); }
int dec_audio_clock_inversion(int on) { return sendWords(word(10, 4), {on}); }
int dec_audio_interface_mode(int mode) { return sendWords(word(10, 5), {mode}); }
int dec_audio_frame_sync_width(int width) { return sendWords(word(10, 6), {width}); }

int motionParameter(int level)
{
    static const int kSets[5][5] = {
        {1, 8, 4, 1, 5}, {2, 12, 12, 1, 5}, {3, 16, 20, 2, 5}, {4, 20, 28, 3, 5}, {5, 24, 36, 4, 5}};
    int rc = 0;
    if (level >= 0 && level < 5) {
        const int* p = kSets[level];
        rc = motion_detection_parameter(0, p[0], p[1], p[2], p[3], p[4]);
    }
    codecPause(1000);
    return rc;
}
