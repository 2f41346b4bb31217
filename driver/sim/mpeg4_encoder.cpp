/*
 * Wraps the Xvid encoder for one stream of MPEG-4 pictures. configure() must succeed before
 * encode(); it keeps the running encoder while the settings stay the same and replaces it when
 * they change. encode() picks the picture type, compresses into a scratch buffer and passes the
 * result through stripSequenceHeaders() to the caller's buffer.
 */
#include "mpeg4_encoder.h"

#include <cstring>
#include <mutex>
#include <xvid.h>

namespace {

// Xvid's global set-up is done once per process, however many encoders are created and on
// whichever threads.
void initialiseXvid()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xvid_gbl_init_t init{};
        init.version = XVID_VERSION;
        xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    });
}

bool droppedStartCode(uint8_t code) { return code == 0xB0 || code == 0xB1 || code == 0xB2 || code == 0xB5; }

} // namespace

void stripSequenceHeaders(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    // Start code positions, then copy the segments that are kept.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            starts.push_back(i);
    // Makes bytes ahead of the first start code a segment of their own, which is kept. Empty input
    // yields one empty segment.
    if (starts.empty() || starts.front() != 0)
        starts.insert(starts.begin(), 0);
    for (size_t k = 0; k < starts.size(); ++k) {
        // A segment runs up to the next start code, so dropping one removes its header and payload
        // together.
        size_t begin = starts[k], end = k + 1 < starts.size() ? starts[k + 1] : size;
        bool isStartCode = begin + 3 < size && data[begin] == 0 && data[begin + 1] == 0 && data[begin + 2] == 1;
        if (isStartCode && droppedStartCode(data[begin + 3]))
            continue;
        out.insert(out.end(), data + begin, data + end);
    }
}

Mpeg4Encoder::~Mpeg4Encoder() { close(); }

void Mpeg4Encoder::close()
{
    if (handle_)
        xvid_encore(handle_, XVID_ENC_DESTROY, nullptr, nullptr);
    handle_ = nullptr;
}

bool Mpeg4Encoder::configure(const Settings& settings)
{
    // Cheap enough to call before each frame, as the media engine does.
    if (handle_ && settings == settings_)
        return true;
    close();
    initialiseXvid();
    settings_ = settings;

    xvid_plugin_single_t single{};
    single.version = XVID_VERSION;
    single.bitrate = settings.bitRate;
    xvid_enc_plugin_t plugins[1] = {{xvid_plugin_single, &single}};

    xvid_enc_create_t create{};
    create.version = XVID_VERSION;
    create.profile = XVID_PROFILE_AS_L4;
    create.width = settings.width;
    create.height = settings.height;
    create.fincr = settings.timeIncrement;
    create.fbase = settings.timeBase;
    create.max_key_interval = settings.keyInterval;
    // Without B-frames each input picture gives its output at once and in capture order.
    create.max_bframes = 0;
    // Without the rate control plugin, the quantiser set on each frame applies.
    if (settings.bitRate > 0) {
        create.num_plugins = 1;
        create.plugins = plugins;
    }
    if (xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr) < 0)
        return false;
    handle_ = create.handle;
    // No picture yet, so the first one from a new encoder is a key frame.
    sinceKey_ = -1;
    // One uncompressed 4:2:0 picture plus 64 KiB: 583,936 bytes for 720 x 480.
    scratch_.resize(size_t(settings.width) * settings.height * 3 / 2 + 65536);
    return true;
}

bool Mpeg4Encoder::encode(const Picture& picture, bool forceKey, std::vector<uint8_t>& out, bool& keyFrame)
{
    if (!handle_)
        return false;
    xvid_enc_frame_t frame{};
    frame.version = XVID_VERSION;
    frame.bitstream = scratch_.data();
    frame.length = int(scratch_.size());
    frame.input.csp = XVID_CSP_PLANAR;
    frame.input.plane[0] = const_cast<uint8_t*>(picture.y.data());
    frame.input.plane[1] = const_cast<uint8_t*>(picture.u.data());
    frame.input.plane[2] = const_cast<uint8_t*>(picture.v.data());
    frame.input.stride[0] = picture.strideY;
    frame.input.stride[1] = picture.strideC;
    frame.input.stride[2] = picture.strideC;
    frame.vol_flags = 0;
    frame.vop_flags = XVID_VOP_HALFPEL;
    frame.motion = 0;
    // With an interval of 15, sinceKey_ reaches 14 after fourteen predicted pictures and the next
    // one is a key frame.
    bool key = forceKey || sinceKey_ < 0 || sinceKey_ + 1 >= settings_.keyInterval;
    frame.type = key ? XVID_TYPE_IVOP : XVID_TYPE_PVOP;
    // A quantiser of 0 leaves the choice to the rate control plugin.
    frame.quant = settings_.bitRate > 0 ? 0 : settings_.quantiser;

    int size = xvid_encore(handle_, XVID_ENC_ENCODE, &frame, nullptr);
    if (size <= 0)
        return false;
    // Taken from what the encoder reports it made, not from what was asked, so the count restarts
    // at the real key frame.
    keyFrame = (frame.out_flags & XVID_KEYFRAME) != 0;
    sinceKey_ = keyFrame ? 0 : sinceKey_ + 1;
    stripSequenceHeaders(scratch_.data(), size_t(size), out);
    return true;
}
