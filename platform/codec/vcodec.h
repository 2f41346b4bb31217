#pragma once
// The codec chip control library: command words for the chip, the driver's
// own requests, encoded frames and decoder data, and the firmware load. Every
// call goes through the device opened by vcodex_open and returns the driver's
// result (0 or a negative error) unless said otherwise.
#include "vcodec_abi.h"

extern "C" {

// ---- device ----
int vcodex_open(const char* path);
void vcodex_close(void);

// ---- transport ----
int VCODEC_Write_Reg(int value, int request);
int VCODEC_Read_Reg(int request);
int write_command_register(int value);
int write_demux_fifo(int value);
int write_rx_fifo(int value);
int read_status(void);
int read_tx_reg(void);
int vcodec_ioctl_init(void);
int read_register(int group, int channel, int id);
int read_vcodex_register(int group, int channel, int id);
int write_parm(int command, int value);

// ---- group 0: system ----
int ack_for_tx(void);
int set_operation_mode(int mode);
int set_sdram_size(int size);
int set_maximum_video_size(int width, int height);
int set_channel_size(int size);
int set_maximum_gopm(int gopm);
int set_encoder_buffer_size(int a, int b, int c, int d);
int set_decoder_buffer_size(int a, int b, int c, int d, int e);
int sdram_allocation(void);
int set_gio_mode(int mode);
int operation_mode_2(int mode);

// ---- group 1: encoder control ----
int video_encoder_start(int channels);
int video_encoder_stop(int channels);
int output_stream_format(int format);
int set_max_output_data_size(int size);
int SetEncTime(unsigned int time);

// ---- group 2: video decoder ----
int video_decoder_start(int mode);
int video_decoder_stop(int mode);
int dec_resume(void);
int dec_pause(void);
int input_stream_format(int format);
int sync_lock_count_number(int count);
int decode_mode(int mode);
int decoder_stc_speed_control(int speed);
int decoder_av_input_buffer_depth_control(int video, int audio);

// ---- group 3: on-screen display ----
int osd_on_off(int channel, int on);
int set_palette(const unsigned char table[16][5]);
int set_font(int selector, int colour1, int colour2, int colour3);
int display_string(int line, int x, const char* text, int y);
int fill_rect(int a, int b, int c, int d, int e, int f);
int show_Time(void);
int enc_osd_on_off(int channel, int on);
int display_string_enc(int channel, int line, int x, int y, const char* text);
int enc_display_string(int line, int x, int y, const char* text);
int OSD_fill_rect_enc(int channel, int a, int b, int c, int d, int e, int f);

// ---- group 4: video input ----
int set_input_video_parameter(int width, int lines, int mode);
int set_input_video_clock_inversion(int on);
int set_input_video_sync_mode(int mode);
int enc_vertical_offset_mode(int mode);
int enc_vertical_offset(int top, int bottom);
int set_field_sync_mode(int mode);
int set_first_field_decision_parameter(int value);
int set_video_input_sync_polarity(int polarity);
int input_video_data_saturation_value(int a, int b, int c, int d);
int set_preprocess(int mode);
int set_input_video_shift_right_size(int size);
int set_channel_id_interface_mode(int mode);
int watermark_enable(int on);
int watermark_strength(int strength);
int watermark_key_update(void);
int reference_picture(int channel);
int motion_detect_on_off(int on);
int framerate_control_mode(void);
int set_time_code(int hours, int minutes, int seconds);

// ---- group 5: video encoder channel ----
int enc_restart(int channel);
int enc_pause(int channel);
int encode_standard(int channel, int standard);
int rate_control_mode(int channel, int mode);
int set_qscale_code(int channel, int code);
int rate_control_parm_CBR(int channel, int rate);
int gop_structure(int channel, int a, int interval, int c);
int force_I(int channel);
int mpeg4_resync_mode(int channel, int mode);
int mpeg4_resync_interval(int channel, int interval);
int mpeg_encode_parameter(int channel, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10,
                          int a11);
int physical_chid_assign(int channel, int id);
int loss_video_channel_recoding_mode(int channel);
int input_video_scale_mode(int channel, int a, int b, int c);
int encode_region_info(int channel, int x, int y, int width, int height);
int recoding_frame_rate_control(int channel, int rate, int mode);
int motionless_record_mode(int channel, int mode);
int motion_detection_parameter(int channel, int p1, int p2, int p3, int p4, int p5);
int scale_down_two_way(int channel, int a, int b);

// ---- group 6: audio encoder ----
int audio_encode_standard(int standard);
int audio_input_channel_number(int count);
int audio_input_format(int a, int b, int c);
int enc_audio_clock_inversion(int on);
int enc_audio_interface_mode(int mode);
int enc_audio_frame_sync_width(int width);
int enc_audio_packet_size(int size);

// ---- group 7: audio encoder channel ----
int audio_restart(int channel);
int audio_pause(int channel);
int audio_physical_chid_assign(int channel, int id);

// ---- group 8: video output ----
int output_video_format(int format);
int output_video_clock_inversion(int on);
int video_interface_mode(int mode);
int dec_vertical_offset_mode(int a, int b);
int dec_field_sync_mode(int mode);
int first_field_decision_parameter(int value);
int horizontal_sync_control(int a, int b, int c);
int vertical_sync_control(int a, int b, int c, int d, int e, int f);
int field_sync_control(int a, int b, int c);
int video_output_sync_polarity(int polarity);
int output_video_data_saturation_value(int a, int b, int c, int d);
int zoom_in(int factor);
int partial_display_zoom_offset(int x, int y);
int deinterlace_mode(int mode);
int field_repeat_output_mode(int mode);
int vbi_encod_mode(int mode);
int colorbar_mode(int mode);
int borderline_mode(int mode);
int borderline_color(int y, int u, int v);
int background_color_display_mode(int mode);
int background_color(int y, int u, int v);
int foreground_video_window(int x, int y, int width, int height);
int background_image_download_start(void);
int background_image_download_finish(void);
int background_image_cpature(void);
int background_image_display_mode(int mode);
int live_on_off(int on);
int monitor_channel_id(int id);
int decoder_low_delay_display(int on);
int step_mode(int on);

// ---- group 9: video output channel ----
int decode_standard(int channel, int standard);
int set_vid_stream_id(int channel, int id);
int freeze(int channel, int on);
int display(int channel, int on);
int scale_down_mode(int channel, int a, int b);
int display_offset(int channel, int x, int y);
int horizontal_sub_mb_offset(int channel, int offset);
int eq_mode(int channel, int mode);
int set_eq_parameter(int channel, int a, int b);
int enhancement_mode(int channel, int mode);
int brightness(int channel, int value);

// ---- group 10: audio decoder ----
int audio_decode_standard(int standard);
int set_aud_stream_id(int id);
int audio_output_format(int a, int b, int c);
int dec_audio_clock_inversion(int on);
int dec_audio_interface_mode(int mode);
int dec_audio_frame_sync_width(int width);

// Five fixed motion detection parameter sets on channel 0, then 1 ms.
int motionParameter(int level);

// ---- driver-level operations ----
int encoder_start(void);
int encoder_stop(void);
int encoder_stop_noinitsem(void);
int set_cbr(int channel, int rate);
int set_quality(int channel, int quality);
int set_res(int mode, int rate);
int set_enc_mode(int mode);
int set_enc_opt(int mode);
int vcodec_set_video_res(int resolution, int standard);
int get_modulation(void);
int vcodec_int_enable(void);
int vcodec_int_disable(void);

// ---- frames ----
int get_frameData(struct tag_ChipFrameInfo* out);
// get_frameData waiting at most waitMs: 0 with the record, or -ETIMEDOUT
// with nothing taken from the driver (the next call sees the same frame).
int get_frameData_timed(struct tag_ChipFrameInfo* out, int waitMs);
// Reads the head frame (record and data) into buffer, which holds `size`
// bytes; a frame that does not fit is consumed and refused.
int encoding_stream_read(void* buffer, int size = VC_FRAME_READ_SIZE);
int skipframe(void);
int decoding_stream_write(const void* data, int length);

// ---- firmware image and reset ----
int vcodec_load_image(void);
int vcodec_reset(void);
int Initial_VCODEC(void);

} // extern "C"
