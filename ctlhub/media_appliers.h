#pragma once
#include "ini_element.h"

// The appliers of the media settings: the codec chip at boot, the encoder of
// section video, the video text, the picture adjustment of the video decoder,
// the motion windows and the audio input. The chip is reached through the codec
// control library, the decoder through the board layer. Every encoder change
// and every rewrite of the motion windows holds the codec lock (set 1299), so
// it falls between two frames of the capture thread.
namespace hub {

// Boot set-up of the codec chip on its device node.
void initial_vcodec(const char* devicePath);
// Reset and set up the chip again (additional/resetvcodec).
void Reset_VCODEC();
// Encoder set-up for section video (group 0x0a).
void Video_Setting(tag_IniElement* section);
// video/text and video/imprinttimestamp (codes 0x0a01, 0x0a0b), before Video_Setting.
void VideoText_Setting();
// Picture adjustment (group 0x0c; also at boot).
void Image_Setting();
// Motion windows and detection (group 0x0d; also at boot).
void MotionDetection_Setting();
// Audio input (group 0x0b; also at boot).
void Audio_Setting();

} // namespace hub
