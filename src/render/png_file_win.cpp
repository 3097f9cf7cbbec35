/*
 * Encodes 32-bit pixels as PNG through WIC and files screenshots under dated names.
 * save_png_in_folder makes the folder, reserves a temporary file there, has write_png_file fill it
 * and renames it to the first free name. Once the temporary file exists, every failure path goes
 * through its deletion.
 */
#include <climits>

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include "media/wic_factory_win.h"
#include "platform/wide_text_win.h"
#include "render/png_file_win.h"

namespace kelu::render {

using Microsoft::WRL::ComPtr;

bool write_png_file(const std::string& path, std::uint32_t width, std::uint32_t height,
                    std::uint32_t stride, protocol::ByteView pixels) {
    if (width == 0 || height == 0 || path.empty()) return false;
    if (stride == 0) stride = width * 4;
    const std::uint64_t row = std::uint64_t{width} * 4;
    // The last row needs its pixels but not its padding: width 10, height 3 and stride 48 need 48
    // * 2 + 40 = 136 bytes. The 64-bit arithmetic keeps large sizes from wrapping before the
    // check.
    const std::uint64_t needed = std::uint64_t{stride} * (height - 1) + row;
    // The upper limit is there because WritePixels takes the buffer size as a UINT.
    if (stride < row || pixels.size() < needed || pixels.size() > UINT_MAX) return false;
    IWICImagingFactory* factory = media::wic_factory();
    if (factory == nullptr) return false;

    const std::wstring wide = platform::to_wide(path);
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    // The order is fixed: each call uses what an earlier one created, and the frame must be
    // initialised before its size and pixel format are set. The first failure skips the rest.
    if (FAILED(factory->CreateStream(&stream)) ||
        FAILED(stream->InitializeFromFilename(wide.c_str(), GENERIC_WRITE)) ||
        FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) ||
        FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(&frame, &options)) ||
        FAILED(frame->Initialize(options.Get())) || FAILED(frame->SetSize(width, height))) {
        return false;
    }
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    // The encoder may answer with another format; writing our bytes as that would garble them.
    if (FAILED(frame->SetPixelFormat(&format)) ||
        !IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) {
        return false;
    }
    // The frame has to be committed before the encoder, which completes the file. The cast only
    // satisfies WritePixels' non-const parameter; the pixels are read, not changed.
    return SUCCEEDED(frame->WritePixels(height, stride, static_cast<UINT>(pixels.size()),
                                        const_cast<BYTE*>(pixels.data()))) &&
           SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

bool save_png_in_folder(const std::string& folder, std::uint32_t width, std::uint32_t height,
                        std::uint32_t stride, protocol::ByteView pixels, std::string* out_path) {
    if (folder.empty() || width == 0 || height == 0 || pixels.empty()) return false;
    const std::wstring wide_folder = platform::to_wide(folder);
    // An existing folder is fine. A plain file of that name gives the same error, and creating the
    // temporary file below then fails.
    if (!CreateDirectoryW(wide_folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    // Written under a temporary name first: a failure (disk full, access denied) then leaves
    // no half-written picture under a screenshot's name.
    wchar_t temp[MAX_PATH];
    // With 0 as its number, GetTempFileNameW finds an unused name and creates the empty file at
    // once, so from here on the file must be either renamed or deleted. Being in the target
    // folder, it can be renamed without a copy to another volume.
    if (GetTempFileNameW(wide_folder.c_str(), L"kel", 0, temp) == 0) return false;
    if (!write_png_file(platform::to_utf8(temp), width, height, stride, pixels)) {
        DeleteFileW(temp);
        return false;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::string dir = folder;
    // back() needs a non-empty string, which the check at the top ensures.
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    const std::string name =
        screenshot_file_name(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    // The rename refuses an existing name, so two saves within one second never replace each
    // other, even from two processes.
    for (unsigned n = 1; n <= 1000; ++n) {
        const std::string path = dir + numbered_file_name(name, n);
        if (MoveFileExW(temp, platform::to_wide(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
            if (out_path != nullptr) *out_path = path;
            return true;
        }
        const DWORD error = GetLastError();
        // Only a taken name is worth trying the next number for. Any other error, or a thousand
        // taken names, ends in deleting the temporary file.
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
    }
    DeleteFileW(temp);
    return false;
}

}  // namespace kelu::render
