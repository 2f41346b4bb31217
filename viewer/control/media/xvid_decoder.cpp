// MPEG-4 through XviD's decoder interface. Linux links Debian's libxvidcore;
// Windows loads xvidcore.dll at run time and has no MPEG-4 decoder without it.
#include "picture_decoder.h"
#include "picture_format.h"

#include <xvid.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace media {

namespace {

// Taking the types from the declarations in xvid.h keeps the pointers' signatures in step with the
// library, whether it is linked or loaded.
struct XvidEntryPoints {
    decltype(&xvid_global) global = nullptr;
    decltype(&xvid_decore) decore = nullptr;
};

// Fills api and returns true, or returns false with the reason in whyNot, which may be null.
bool LoadXvid(XvidEntryPoints& api, std::string* whyNot)
{
#ifdef _WIN32
    // Being static, the load is tried once per process and its result kept, a failure included.
    // The module is not freed here, so the entry points stay usable for every decoder.
    static HMODULE module = LoadLibraryA("xvidcore.dll");
    if (module == nullptr) {
        if (whyNot)
            *whyNot = "xvidcore.dll is not installed: no MPEG-4 pictures";
        return false;
    }
    api.global =
        reinterpret_cast<decltype(&xvid_global)>(reinterpret_cast<void*>(GetProcAddress(module, "xvid_global")));
    api.decore =
        reinterpret_cast<decltype(&xvid_decore)>(reinterpret_cast<void*>(GetProcAddress(module, "xvid_decore")));
    if (api.global == nullptr || api.decore == nullptr) {
        if (whyNot)
            *whyNot = "xvidcore.dll lacks the decoder entry points: no MPEG-4 pictures";
        return false;
    }
#else
    (void)whyNot;
    api.global = &xvid_global;
    api.decore = &xvid_decore;
#endif
    return true;
}

// Keeps one XviD handle open across frames, along with the size from the last accepted header. A
// width_ of 0 means no header has been seen since the handle was opened.
class XvidDecoder : public PictureDecoder {
public:
    explicit XvidDecoder(const XvidEntryPoints& api) : api_(api)
    {
        xvid_gbl_init_t init{};
        init.version = XVID_VERSION;
        api_.global(nullptr, XVID_GBL_INIT, &init, nullptr);
    }
    ~XvidDecoder() override { Close(); }

    DecodeResult Decode(const uint8_t* data, size_t length, uint8_t* out, size_t capacity, int& width,
                        int& height) override
    {
        // The handle is opened at the first frame, and again at the first one after a refused size
        // closed it.
        if (handle_ == nullptr && !Open())
            return DecodeResult::kFailed;
        int remaining = int(length);
        const uint8_t* at = data;
        // One buffer may hold a header and a picture, and each call uses up only part of it. The
        // first round then yields the size, and the second writes the picture into out.
        while (remaining > 0) {
            xvid_dec_frame_t frame{};
            frame.version = XVID_VERSION;
            frame.general = XVID_LOWDELAY;
            frame.bitstream = const_cast<uint8_t*>(at);
            frame.length = remaining;
            // Before a header gives the size no stride can be worked out, so the decoder is told
            // to output nothing.
            if (width_ > 0) {
                frame.output.csp = XVID_CSP_BGR;
                frame.output.plane[0] = out;
                frame.output.stride[0] = width_ * kBgrBytesPerPixel;
            } else {
                frame.output.csp = XVID_CSP_NULL;
            }
            xvid_dec_stats_t stats{};
            stats.version = XVID_VERSION;
            const int used = api_.decore(handle_, XVID_DEC_DECODE, &frame, &stats);
            if (used < 0)
                return DecodeResult::kFailed;
            if (stats.type == XVID_TYPE_VOL) {
                const int w = stats.data.vol.width, h = stats.data.vol.height;
                // Checked before the size is stored, so no later round can write a picture larger
                // than out.
                if (!PictureFits(w, h, kBgrBytesPerPixel, capacity)) {
                    // The decoder would write a picture of this size next:
                    // close it; a new one starts at the next frame.
                    Close();
                    width = w;
                    height = h;
                    return DecodeResult::kRefused;
                }
                width_ = w;
                height_ = h;
            } else if (stats.type > 0 && width_ > 0) {
                // Returns at the first picture; bytes left after it are not decoded.
                width = width_;
                height = height_;
                return DecodeResult::kPicture;
            }
            // No progress would repeat the same call forever.
            if (used == 0)
                break;
            at += used;
            remaining -= used;
        }
        return DecodeResult::kNoPicture;
    }

private:
    bool Open()
    {
        xvid_dec_create_t create{};
        create.version = XVID_VERSION;
        if (api_.decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0)
            return false;
        handle_ = create.handle;
        width_ = height_ = 0;
        return true;
    }
    // Also clears the size, so a new handle must see a header before it gives pictures. Without an
    // open handle it destroys nothing, so the destructor may follow an earlier Close.
    void Close()
    {
        if (handle_ != nullptr)
            api_.decore(handle_, XVID_DEC_DESTROY, nullptr, nullptr);
        handle_ = nullptr;
        width_ = height_ = 0;
    }

    XvidEntryPoints api_;
    void* handle_ = nullptr;
    int width_ = 0, height_ = 0;
};

} // namespace

// A null result means MPEG-4 cannot be decoded here; VideoPipeline passes the text on through
// DecoderMissing.
std::unique_ptr<PictureDecoder> CreateMpeg4Decoder(std::string* whyNot)
{
    XvidEntryPoints api;
    if (!LoadXvid(api, whyNot))
        return nullptr;
    return std::make_unique<XvidDecoder>(api);
}

} // namespace media
