#include "media/jpeg_encode_win.h"

#include <climits>
#include <cstring>

#include <objidl.h>
#include <wrl/client.h>

#include "media/wic_error_win.h"
#include "media/wic_factory_win.h"

namespace kelu::media {

using Microsoft::WRL::ComPtr;

namespace {
log::LogThrottle encode_failures;
bool failed(HRESULT hr, const char* step) {
    return wic_failed(hr, "JPEG encode", step, encode_failures);
}
}  // namespace

HRESULT write_jpeg_quality(IPropertyBag2* options, int quality) {
    PROPBAG2 name{};
    name.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = static_cast<float>(quality) / 100.0f;
    return options->Write(1, &name, &value);
}

namespace {

// Three bytes a pixel, blue first: the form the JPEG encoder takes without converting.
void to_bgr24(const ScreenFrame& frame, std::vector<std::uint8_t>& out, UINT& stride) {
    stride = (frame.width * 3 + 3) & ~3u;
    out.resize(std::size_t{stride} * frame.height);
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        const std::uint8_t* src = frame.pixels.data() + std::size_t{y} * frame.stride;
        std::uint8_t* dst = out.data() + std::size_t{y} * stride;
        for (std::uint32_t x = 0; x < frame.width; ++x, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }
}

// The encoded bytes out of the memory stream the encoder wrote into.
bool take_stream_bytes(IStream* stream, std::vector<std::uint8_t>& out) {
    // The memory block behind the stream is usually larger than what was written; only the
    // stream's own size is the JPEG.
    STATSTG stat{};
    if (failed(stream->Stat(&stat, STATFLAG_NONAME), "size")) return false;
    const ULONGLONG length = stat.cbSize.QuadPart;
    HGLOBAL block = nullptr;
    if (length == 0 || failed(GetHGlobalFromStream(stream, &block), "memory") ||
        GlobalSize(block) < length) {
        return false;
    }
    const void* data = GlobalLock(block);
    if (data == nullptr) return false;
    out.resize(static_cast<std::size_t>(length));
    std::memcpy(out.data(), data, static_cast<std::size_t>(length));
    GlobalUnlock(block);
    return true;
}

// An encoder writing into a new memory stream, with one frame started at `quality`.
struct JpegTarget {
    ComPtr<IStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;

    bool start(IWICImagingFactory* factory, int quality) {
        if (failed(CreateStreamOnHGlobal(nullptr, TRUE, &stream), "stream")) return false;
        if (failed(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder),
                   "encoder") ||
            failed(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), "encoder start")) {
            return false;
        }
        ComPtr<IPropertyBag2> options;
        if (failed(encoder->CreateNewFrame(&frame, &options), "frame")) return false;
        // Out-of-range values are the encoder's to judge; it keeps its default then.
        if (options) write_jpeg_quality(options.Get(), quality);
        return !failed(frame->Initialize(options.Get()), "frame start");
    }
    bool finish(std::vector<std::uint8_t>& out) {
        return !failed(frame->Commit(), "frame commit") && !failed(encoder->Commit(), "commit") &&
               take_stream_bytes(stream.Get(), out);
    }
};

bool frame_fits(const ScreenFrame& frame) {
    return !frame.empty() && frame.consistent() &&
           std::uint64_t{frame.stride} * frame.height <= UINT_MAX;
}

}  // namespace

bool encode_jpeg(const ScreenFrame& frame, int quality, std::vector<std::uint8_t>& out) {
    if (!frame_fits(frame)) return false;
    IWICImagingFactory* factory = wic_factory();
    if (factory == nullptr) return false;
    JpegTarget target;
    if (!target.start(factory, quality)) return false;
    // The pixels go in as three-byte BGR, the encoder's own form: a WIC bitmap would copy the
    // whole picture first and the platform's converter walk it again.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (failed(target.frame->SetSize(frame.width, frame.height), "size") ||
        failed(target.frame->SetPixelFormat(&format), "pixel format")) {
        return false;
    }
    if (format != GUID_WICPixelFormat24bppBGR) return encode_jpeg_reference(frame, quality, out);
    static thread_local std::vector<std::uint8_t> bgr;  // reused: a frame's worth per thread
    UINT stride = 0;
    to_bgr24(frame, bgr, stride);
    if (failed(target.frame->WritePixels(frame.height, stride, static_cast<UINT>(bgr.size()),
                                         bgr.data()),
               "write")) {
        return false;
    }
    return target.finish(out);
}

bool encode_jpeg_reference(const ScreenFrame& frame, int quality, std::vector<std::uint8_t>& out) {
    if (!frame_fits(frame)) return false;
    IWICImagingFactory* factory = wic_factory();
    if (factory == nullptr) return false;
    ComPtr<IWICBitmap> bitmap;
    if (failed(factory->CreateBitmapFromMemory(
                   frame.width, frame.height, GUID_WICPixelFormat32bppBGRA, frame.stride,
                   static_cast<UINT>(std::uint64_t{frame.stride} * frame.height),
                   const_cast<BYTE*>(frame.pixels.data()), &bitmap),
               "bitmap")) {
        return false;
    }
    JpegTarget target;
    return target.start(factory, quality) &&
           !failed(target.frame->WriteSource(bitmap.Get(), nullptr), "write") && target.finish(out);
}

}  // namespace kelu::media
