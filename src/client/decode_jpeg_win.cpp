/*
 * Turns one JPEG held in memory into BGRA rows through the Windows Imaging Component. The bytes
 * pass through a chain of stream, decoder, frame and format converter, whose output is copied into
 * the caller's frame. The pixel buffer is only sized once the picture's dimensions have been
 * accepted, and a failure at any step ends the call with false.
 */
#include <climits>
#include <new>

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include "client/jpeg_decode.h"
#include "client/stream_frame.h"
#include "host/wic_factory_win.h"

namespace kelu::client {

using Microsoft::WRL::ComPtr;

bool decode_jpeg(protocol::ByteView data, DecodedFrame& out) {
    // The stream takes its length as a 32-bit DWORD, so a longer input would be cut short by the
    // cast below.
    if (!looks_like_jpeg(data) || data.size() > UINT_MAX) return false;
    IWICImagingFactory* factory = host::wic_factory();
    if (factory == nullptr) return false;

    // Read the bytes where they are: a stream over the caller's memory, no copy.
    ComPtr<IWICStream> stream;
    if (FAILED(factory->CreateStream(&stream)) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data.data()),
                                            static_cast<DWORD>(data.size())))) {
        return false;
    }
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnLoad,
                                                &decoder)) ||
        FAILED(decoder->GetFrame(0, &frame)) ||
        FAILED(factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
        return false;
    }
    UINT width = 0;
    UINT height = 0;
    if (FAILED(converter->GetSize(&width, &height)) || !plausible_screen_size(width, height)) {
        return false;  // no screen has this size; never allocate for it
    }
    // The size comes from the peer's bytes: refuse what the buffer arithmetic cannot hold.
    const std::uint64_t stride = std::uint64_t{width} * 4;
    // Worked out in 64 bits so the product cannot wrap before the check: 1920 x 1080 gives a
    // stride of 7680 and 8294400 bytes.
    const std::uint64_t size = stride * height;
    if (stride > INT_MAX || size > UINT_MAX) return false;
    out.width = width;
    out.height = height;
    out.stride = static_cast<std::int32_t>(stride);
    try {
        out.pixels.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        out.pixels.clear();
        return false;
    }
    // A null rectangle means the whole picture. If this fails, size and buffer are already set, so
    // callers must go by the return value.
    return SUCCEEDED(converter->CopyPixels(nullptr, static_cast<UINT>(stride),
                                           static_cast<UINT>(size), out.pixels.data()));
}

}  // namespace kelu::client
