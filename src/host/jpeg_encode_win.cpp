/*
 * Compresses one captured frame to a JPEG in memory through the Windows Imaging Component. The
 * pixels become a WIC bitmap, the encoder writes it to a stream over global memory, and the
 * finished bytes are copied to the caller's vector. Each failure return comes before that vector
 * is changed.
 */
#include "host/jpeg_encode.h"

#include <climits>
#include <cstring>

#include <objidl.h>
#include <wrl/client.h>

#include "host/jpeg_encode_win.h"
#include "host/wic_factory_win.h"

namespace kelu::host {

using Microsoft::WRL::ComPtr;

// WIC takes this option as a float from 0 to 1, so quality 85 is written as 0.85. The variant
// holds a plain number and needs no clearing.
HRESULT write_jpeg_quality(IPropertyBag2* options, int quality) {
    PROPBAG2 name{};
    name.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = static_cast<float>(quality) / 100.0f;
    return options->Write(1, &name, &value);
}

bool encode_jpeg(const ScreenFrame& frame, int quality, std::vector<std::uint8_t>& out) {
    if (frame.empty() || !frame.consistent()) return false;
    // Widened before multiplying: a stride of 65536 times a height of 65536 would wrap to 0 in 32
    // bits, but here exceeds UINT_MAX and is refused.
    const std::uint64_t bytes = std::uint64_t{frame.stride} * frame.height;
    if (bytes > UINT_MAX) return false;
    IWICImagingFactory* factory = wic_factory();
    if (factory == nullptr) return false;

    ComPtr<IWICBitmap> bitmap;
    if (FAILED(factory->CreateBitmapFromMemory(
            frame.width, frame.height, GUID_WICPixelFormat32bppBGRA, frame.stride,
            static_cast<UINT>(bytes), const_cast<BYTE*>(frame.pixels.data()), &bitmap))) {
        return false;
    }
    ComPtr<IStream> stream;
    // TRUE ties the memory block to the stream: the last release frees it, so it must be read
    // while the stream is alive and never freed here.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return false;
    ComPtr<IWICBitmapEncoder> encoder;
    if (FAILED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder)) ||
        FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache))) {
        return false;
    }
    ComPtr<IWICBitmapFrameEncode> target;
    ComPtr<IPropertyBag2> options;
    if (FAILED(encoder->CreateNewFrame(&target, &options))) return false;
    // Out-of-range values are the encoder's to judge; it keeps its default then.
    if (options) write_jpeg_quality(options.Get(), quality);
    // Initialize consumes the options, so the quality has to be written before it. The frame must
    // be committed before the encoder, which then completes the file.
    if (FAILED(target->Initialize(options.Get())) ||
        FAILED(target->WriteSource(bitmap.Get(), nullptr)) || FAILED(target->Commit()) ||
        FAILED(encoder->Commit())) {
        return false;
    }

    // The memory block behind the stream is usually larger than what was written; only the
    // stream's own size is the JPEG.
    STATSTG stat{};
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return false;
    const ULONGLONG length = stat.cbSize.QuadPart;
    HGLOBAL block = nullptr;
    // The block must hold at least the stream's length, or the copy below would read past its end.
    if (length == 0 || FAILED(GetHGlobalFromStream(stream.Get(), &block)) ||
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

}  // namespace kelu::host
