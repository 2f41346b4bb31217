#pragma once
// The streaming side of mediasrv, one step per object. The start-up sequence
// runs the start steps in this order and ends the process when one fails; the
// main loop's stop paths run the stop steps. The objects live in
// streaming_steps.cpp for the whole run of the process.

class ChannelSession0;

namespace mediasrv {

// User database (realm `system`/`serialnumber`) and the RTSP server on port.
bool createRtspServer(int port);
// Capture object on "/dev/vcodec", chip 0, with its unicast and multicast
// stream sessions.
bool startCapture();
// The capture object once startCapture has created it, else null.
ChannelSession0* captureChannel();
// Gives the channel to the RTSP server and starts its session pools and thread.
bool startRtspServer();
// HTTP MJPEG and audio push server.
bool startHttpPush();
// Alarm snapshot collector and its thread.
bool startAlarmSnapshots();
// Pre-alarm store of the channel's video (PES stream id 0xE0) and its thread.
bool startPreAlarmStore();

void stopAlarmSnapshots();
void stopPreAlarmStore();
void deleteAlarmSnapshots();
void deletePreAlarmStore();
// Withdraws the RTSP hand-off, then deletes the server (its threads and the
// capture thread end with it).
void deleteRtspServer();
// Withdraws the RTSP hand-off and stops the RTSP server's threads, keeping
// the object (firmware upgrade).
void stopRtspServer();
// Stops the capture thread (the encoder stops with it); nothing when it was
// never started or has stopped already.
void stopCapture();

} // namespace mediasrv
