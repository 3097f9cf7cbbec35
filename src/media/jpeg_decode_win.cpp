#include <climits>
#include <new>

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

bool decode_jpeg(protocol::ByteView data, DecodedFrame& out) {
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
    ComPtr<IWICFormatConverter> converter;
    if (failed(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnLoad,
                                                &decoder),
               "decoder") ||
        failed(decoder->GetFrame(0, &frame), "frame") ||
        failed(factory->CreateFormatConverter(&converter), "converter") ||
        failed(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom),
               "convert")) {
        return false;
    }
    UINT width = 0;
    UINT height = 0;
    if (failed(converter->GetSize(&width, &height), "size") ||
        !plausible_screen_size(width, height)) {
        return false;  // no screen has this size; never allocate for it
    }
    // The size comes from the peer's bytes: refuse what the buffer arithmetic cannot hold.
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
    return !failed(converter->CopyPixels(nullptr, static_cast<UINT>(stride),
                                         static_cast<UINT>(size), out.pixels.data()),
                   "copy");
}

}  // namespace kelu::media
