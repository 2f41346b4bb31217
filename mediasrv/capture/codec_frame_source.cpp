#include "codec_frame_source.h"

#include "vcodec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// The frame wait with a time limit: 0 with the record, -ETIMEDOUT when no
// frame came within waitMs (nothing consumed). Provided by the codec library;
// until it is, frames are awaited with get_frameData, without a limit.
extern "C" int get_frameData_timed(struct tag_ChipFrameInfo* out, int waitMs) __attribute__((weak));

namespace {
constexpr unsigned kEncoderPauseUs = 1000;

int waitFrame(tag_ChipFrameInfo* info, int waitMs)
{
    if (get_frameData_timed)
        return get_frameData_timed(info, waitMs);
    static bool told = false;
    if (!told) {
        told = true;
        printf("[CodecFrameSource] the codec library has no timed frame wait\n");
    }
    return get_frameData(info);
}
} // namespace

int CodecFrameSource::open(const char* device) { return vcodex_open(device) > 0 ? 1 : -1; }

void CodecFrameSource::close() { vcodex_close(); }

void CodecFrameSource::restartEncoder()
{
    encoder_stop();
    usleep(kEncoderPauseUs);
    encoder_start();
    usleep(kEncoderPauseUs);
}

void CodecFrameSource::stopEncoder() { encoder_stop(); }

int CodecFrameSource::nextFrame(uint8_t* record, int waitMs)
{
    tag_ChipFrameInfo info{};
    int rc = waitFrame(&info, waitMs);
    if (rc == -ETIMEDOUT)
        return 0;
    if (rc != 0)
        return -1;
    std::memcpy(record, &info, sizeof info);
    return 1;
}

int CodecFrameSource::readFrame(uint8_t* buffer, size_t room)
{
    return encoding_stream_read(buffer, int(room)) == 0 ? 0 : -1;
}

void CodecFrameSource::skipFrame() { skipframe(); }

void requestEncoderKeyFrame(unsigned channel) { force_I(int(channel)); }
