// JPEG through the Windows Imaging Component (Windows).
#include "picture_decoder.h"
#include "picture_format.h"

#include <objbase.h>
#include <wincodec.h>

namespace media {

namespace {

// Owns one COM reference and releases it at the end of the scope, which lets the functions below
// return early from any failed step.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr()
    {
        if (p_)
            p_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    // Hands out the raw slot for COM's output parameters. Use it on an empty pointer: a pointer
    // already held would be overwritten without being released.
    T** operator&() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

// COM for the calling thread, as long as the object lives.
class ComThread {
public:
    ComThread() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComThread()
    {
        // S_FALSE, for a thread already initialised, counts as success and needs its own
        // CoUninitialize. If the thread already has another apartment model the call fails, and
        // there is nothing to balance.
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    ComThread(const ComThread&) = delete;
    ComThread& operator=(const ComThread&) = delete;

private:
    HRESULT result_;
};

bool CreateFactory(ComPtr<IWICImagingFactory>& factory)
{
    return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      reinterpret_cast<void**>(&factory)));
}

class WicJpegDecoder : public PictureDecoder {
public:
    DecodeResult Decode(const uint8_t* data, size_t length, uint8_t* out, size_t capacity, int& width,
                        int& height) override
    {
        // Declared before the COM pointers so that it is destroyed after them; their Release calls
        // must come before CoUninitialize.
        ComThread com;
        ComPtr<IWICImagingFactory> factory;
        ComPtr<IWICStream> stream;
        ComPtr<IWICBitmapDecoder> decoder;
        ComPtr<IWICBitmapFrameDecode> frame;
        // Each step needs the pointer filled by the one before, and || stops at the first failure.
        // The stream reads the caller's bytes in place without copying them, so data must stay
        // valid until the pixels are copied.
        if (!CreateFactory(factory) || FAILED(factory->CreateStream(&stream)) ||
            FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), DWORD(length))) ||
            FAILED(factory->CreateDecoderFromStream(stream.get(), &GUID_ContainerFormatJpeg,
                                                    WICDecodeMetadataCacheOnDemand, &decoder)) ||
            FAILED(decoder->GetFrame(0, &frame)))
            return DecodeResult::kFailed;
        UINT w = 0, h = 0;
        if (FAILED(frame->GetSize(&w, &h)))
            return DecodeResult::kFailed;
        width = int(w);
        height = int(h);
        // Checked before CopyPixels, which is told the picture's size and not the real capacity of
        // out.
        if (!PictureFits(width, height, kBgrBytesPerPixel, capacity))
            return DecodeResult::kRefused;
        ComPtr<IWICBitmapSource> bgr;
        // The frame may decode to another pixel format, such as grey, so it is converted to the
        // three-byte BGR layout that the stride below assumes.
        if (FAILED(WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, frame.get(), &bgr)))
            return DecodeResult::kFailed;
        // Rows are packed without padding: 705 pixels take 2115 bytes.
        const UINT stride = w * kBgrBytesPerPixel;
        if (FAILED(bgr->CopyPixels(nullptr, stride, stride * h, out)))
            return DecodeResult::kFailed;
        return DecodeResult::kPicture;
    }
};

} // namespace

std::unique_ptr<PictureDecoder> CreateJpegDecoder() { return std::make_unique<WicJpegDecoder>(); }

bool EncodeJpeg(const uint8_t* bgr, int width, int height, int quality, std::vector<uint8_t>& jpeg)
{
    ComThread com;
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IStream> memory;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    // TRUE makes the stream free its memory block on its last release, so the block is not freed
    // by hand below.
    if (!CreateFactory(factory) || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &memory)) ||
        FAILED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder)) ||
        FAILED(encoder->Initialize(memory.get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(&frame, &options)))
        return false;
    PROPBAG2 name{};
    name.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    // WIC takes quality as a float from 0 to 1, so 90 becomes 0.9. The option must be written
    // before the frame is initialised with it.
    value.fltVal = float(quality) / 100.0f;
    options->Write(1, &name, &value); // an encoder without the option keeps its default
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    const UINT stride = UINT(width) * kBgrBytesPerPixel;
    // SetPixelFormat may replace format with the nearest one the encoder supports, so it is
    // compared again before BGR rows are written. The frame has to be committed before the
    // encoder.
    if (FAILED(frame->Initialize(options.get())) || FAILED(frame->SetSize(UINT(width), UINT(height))) ||
        FAILED(frame->SetPixelFormat(&format)) || format != GUID_WICPixelFormat24bppBGR ||
        FAILED(frame->WritePixels(UINT(height), stride, stride * UINT(height), const_cast<BYTE*>(bgr))) ||
        FAILED(frame->Commit()) || FAILED(encoder->Commit()))
        return false;
    HGLOBAL global = nullptr;
    if (FAILED(GetHGlobalFromStream(memory.get(), &global)))
        return false;
    // The memory block can be larger than what was written to it, so the JPEG's length is taken
    // from the stream.
    STATSTG stat{};
    if (FAILED(memory->Stat(&stat, STATFLAG_NONAME)))
        return false;
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(global));
    if (bytes == nullptr)
        return false;
    // Copied while the block is locked, as the pointer is good only until GlobalUnlock.
    jpeg.assign(bytes, bytes + stat.cbSize.QuadPart);
    GlobalUnlock(global);
    return true;
}

} // namespace media
