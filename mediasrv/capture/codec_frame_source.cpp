#include "codec_frame_source.h"

#include "vcodec.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
constexpr unsigned kEncoderPauseUs = 1000;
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
    int rc = get_frameData_timed(&info, waitMs);
    if (rc == -ETIMEDOUT)
        return 0;
    if (rc != 0)
        return -1;
    std::memcpy(record, &info, sizeof info);
    return 1;
}

// The frame nextFrame announced is queued, so neither call waits: only an
// encoder stop could empty the queue in between, and that happens under the
// codec lock the capture thread holds.
int CodecFrameSource::readFrame(uint8_t* buffer, size_t room)
{
    return encoding_stream_read(buffer, int(room)) == 0 ? 0 : -1;
}

void CodecFrameSource::skipFrame() { skipframe(); }

void requestEncoderKeyFrame(unsigned channel) { force_I(int(channel)); }
