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

bool encode_jpeg(const ScreenFrame& frame, int quality, std::vector<std::uint8_t>& out) {
    if (frame.empty() || !frame.consistent()) return false;
    const std::uint64_t bytes = std::uint64_t{frame.stride} * frame.height;
    if (bytes > UINT_MAX) return false;
    IWICImagingFactory* factory = wic_factory();
    if (factory == nullptr) return false;

    ComPtr<IWICBitmap> bitmap;
    if (failed(factory->CreateBitmapFromMemory(
                   frame.width, frame.height, GUID_WICPixelFormat32bppBGRA, frame.stride,
                   static_cast<UINT>(bytes), const_cast<BYTE*>(frame.pixels.data()), &bitmap),
               "bitmap")) {
        return false;
    }
    ComPtr<IStream> stream;
    if (failed(CreateStreamOnHGlobal(nullptr, TRUE, &stream), "stream")) return false;
    ComPtr<IWICBitmapEncoder> encoder;
    if (failed(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder), "encoder") ||
        failed(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), "encoder start")) {
        return false;
    }
    ComPtr<IWICBitmapFrameEncode> target;
    ComPtr<IPropertyBag2> options;
    if (failed(encoder->CreateNewFrame(&target, &options), "frame")) return false;
    // Out-of-range values are the encoder's to judge; it keeps its default then.
    if (options) write_jpeg_quality(options.Get(), quality);
    if (failed(target->Initialize(options.Get()), "frame start") ||
        failed(target->WriteSource(bitmap.Get(), nullptr), "write") ||
        failed(target->Commit(), "frame commit") || failed(encoder->Commit(), "commit")) {
        return false;
    }

    // The memory block behind the stream is usually larger than what was written; only the
    // stream's own size is the JPEG.
    STATSTG stat{};
    if (failed(stream->Stat(&stat, STATFLAG_NONAME), "size")) return false;
    const ULONGLONG length = stat.cbSize.QuadPart;
    HGLOBAL block = nullptr;
    if (length == 0 || failed(GetHGlobalFromStream(stream.Get(), &block), "memory") ||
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

}  // namespace kelu::media
