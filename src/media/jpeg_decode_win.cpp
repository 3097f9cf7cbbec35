#include <climits>
#include <new>
#include <vector>

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include "media/jpeg_decode_win.h"
#include "media/wic_error_win.h"
#include "media/wic_factory_win.h"

namespace kelu::media {

using Microsoft::WRL::ComPtr;

namespace {
log::LogThrottle decode_failures;
bool failed(HRESULT hr, const char* step) {
    return wic_failed(hr, "JPEG decode", step, decode_failures);
}
}  // namespace

namespace {

// Sizes `out` for a picture of width x height, four bytes a pixel; false for sizes no screen has
// or the buffer arithmetic cannot hold (they come from the peer's bytes).
bool size_output(UINT width, UINT height, DecodedFrame& out) {
    if (!plausible_screen_size(width, height)) return false;  // never allocate for it
    const std::uint64_t stride = std::uint64_t{width} * 4;
    const std::uint64_t size = stride * height;
    if (stride > INT_MAX || size > UINT_MAX) return false;
    out.width = width;
    out.height = height;
    out.stride = static_cast<std::uint32_t>(stride);
    try {
        out.pixels.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        out.pixels.clear();
        return false;
    }
    return true;
}

// Through the platform's converter into BGRA.
bool copy_converted(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, DecodedFrame& out) {
    ComPtr<IWICFormatConverter> converter;
    UINT width = 0, height = 0;
    if (failed(factory->CreateFormatConverter(&converter), "converter") ||
        failed(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                     nullptr, 0.0, WICBitmapPaletteTypeCustom),
               "convert") ||
        failed(converter->GetSize(&width, &height), "size") || !size_output(width, height, out)) {
        return false;
    }
    return !failed(converter->CopyPixels(nullptr, out.stride, static_cast<UINT>(out.pixels.size()),
                                         out.pixels.data()),
                   "copy");
}

// A colour JPEG comes out of the decoder as three-byte BGR: widened to BGRA here, which saves
// the platform's converter its pass over the picture.
bool copy_bgr(IWICBitmapFrameDecode* frame, DecodedFrame& out) {
    UINT width = 0, height = 0;
    if (failed(frame->GetSize(&width, &height), "size") || !size_output(width, height, out)) {
        return false;
    }
    const UINT bgr_stride = (width * 3 + 3) & ~3u;
    static thread_local std::vector<std::uint8_t> bgr;  // reused: a picture's worth per thread
    try {
        bgr.resize(std::size_t{bgr_stride} * height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (failed(frame->CopyPixels(nullptr, bgr_stride, static_cast<UINT>(bgr.size()), bgr.data()),
               "copy")) {
        return false;
    }
    for (UINT y = 0; y < height; ++y) {
        const std::uint8_t* src = bgr.data() + std::size_t{y} * bgr_stride;
        std::uint8_t* dst = out.pixels.data() + std::size_t{y} * out.stride;
        for (UINT x = 0; x < width; ++x, src += 3, dst += 4) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 0xFF;
        }
    }
    return true;
}

bool decode(protocol::ByteView data, DecodedFrame& out, bool platform_converter) {
    if (!looks_like_jpeg(data) || data.size() > UINT_MAX) return false;
    IWICImagingFactory* factory = media::wic_factory();
    if (factory == nullptr) return false;
    // Read the bytes where they are: a stream over the caller's memory, no copy.
    ComPtr<IWICStream> stream;
    if (failed(factory->CreateStream(&stream), "stream") ||
        failed(stream->InitializeFromMemory(const_cast<BYTE*>(data.data()),
                                            static_cast<DWORD>(data.size())),
               "stream memory")) {
        return false;
    }
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    if (failed(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnLoad,
                                                &decoder),
               "decoder") ||
        failed(decoder->GetFrame(0, &frame), "frame")) {
        return false;
    }
    WICPixelFormatGUID format{};
    if (!platform_converter && SUCCEEDED(frame->GetPixelFormat(&format)) &&
        format == GUID_WICPixelFormat24bppBGR) {
        return copy_bgr(frame.Get(), out);
    }
    return copy_converted(factory, frame.Get(), out);
}

}  // namespace

bool decode_jpeg(protocol::ByteView data, DecodedFrame& out) { return decode(data, out, false); }

bool decode_jpeg_reference(protocol::ByteView data, DecodedFrame& out) {
    return decode(data, out, true);
}

}  // namespace kelu::media
