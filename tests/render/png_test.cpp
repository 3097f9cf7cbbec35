/*
 * Writes pictures as PNG files and decodes them again through WIC, so that the comparison covers
 * what is really on disk. One path writes to a given file name; the other saves into a folder
 * under a name made from the local time and hands back the path it chose. The tests also check
 * what is left in the folder after refused saves and name clashes. All of them need COM ready on
 * the test thread, and each works in its own temporary folder, which it empties and removes at the
 * end.
 */
#include <gtest/gtest.h>

#include <regex>
#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include "media/wic_factory_win.h"
#include "platform/wide_text_win.h"
#include "render/png_file_win.h"

using Microsoft::WRL::ComPtr;
using Bytes = std::vector<std::uint8_t>;

namespace {

// COM is set up per thread, so this static initialiser counts on the tests running on the same
// thread. S_FALSE, the answer when COM was already set up, passes SUCCEEDED too.
const bool com_ready = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));

// The first channel follows x and the second y, so swapped channels, shifted rows or exchanged
// axes show up in a comparison. The casts wrap around above 255.
Bytes picture(std::uint32_t w, std::uint32_t h, std::uint32_t stride) {
    Bytes b(std::size_t{stride} * h, 0xEE);  // padding bytes past each row stay 0xEE
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &b[y * stride + x * 4];
            p[0] = std::uint8_t(x * 7);
            p[1] = std::uint8_t(y * 13);
            p[2] = std::uint8_t(x * y);
            // Alpha runs from 253 to 255, so a writer that drops it or forces it to 255 fails the
            // comparison.
            p[3] = std::uint8_t(255 - (x + y) % 3);  // nearly opaque, and not all alike
        }
    }
    return b;
}

// Reads a file back through WIC as 32-bit BGRA rows of width * 4 bytes.
bool read_back(const std::string& path, std::uint32_t& w, std::uint32_t& h, Bytes& out) {
    IWICImagingFactory* f = kelu::media::wic_factory();
    ComPtr<IWICBitmapDecoder> dec;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> conv;
    const std::wstring wide = kelu::platform::to_wide(path);
    // The order matters: each call uses an object that an earlier one filled in, and the first
    // failure ends the chain before an unset pointer is used.
    if (!f ||
        FAILED(f->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ,
                                            WICDecodeMetadataCacheOnLoad, &dec)) ||
        FAILED(dec->GetFrame(0, &frame)) || FAILED(f->CreateFormatConverter(&conv)) ||
        FAILED(conv->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                nullptr, 0.0, WICBitmapPaletteTypeCustom)) ||
        FAILED(conv->GetSize(&w, &h))) {
        return false;
    }
    // WIC decodes other formats as well, so a successful decode alone would not show that the file
    // is a PNG.
    GUID container{};
    if (FAILED(dec->GetContainerFormat(&container)) ||
        !IsEqualGUID(container, GUID_ContainerFormatPng)) {
        return false;
    }
    out.assign(std::size_t{w} * h * 4, 0);
    return SUCCEEDED(conv->CopyPixels(nullptr, w * 4, UINT(out.size()), out.data()));
}

// Only builds the name and creates nothing. GetTempPathW ends its result with a backslash, so name
// follows directly; the process id keeps test runs going on side by side apart.
std::string temp_folder(const char* name) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    return kelu::platform::to_utf8(base) + name + std::to_string(GetCurrentProcessId());
}

// The names of the files in a folder, without "." and "..".
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(kelu::platform::to_wide(dir + "\\*").c_str(), &found);
    // A folder that does not exist gives an empty list too, just like an empty one.
    if (h == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled in the first entry, so the body must run before
    // FindNextFileW overwrites it.
    do {
        const std::wstring n = found.cFileName;
        if (n != L"." && n != L"..") names.push_back(kelu::platform::to_utf8(n));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

}  // namespace

TEST(PngFile, WrittenAndReadBackBitExact) {
    ASSERT_TRUE(com_ready);
    const std::string dir = temp_folder("kelu_png_");
    CreateDirectoryW(kelu::platform::to_wide(dir).c_str(), nullptr);
    struct Case {
        std::uint32_t w, h, stride;
    };
    // The cases are tightly packed rows, rows with 12 bytes of padding, and a stride of 0.
    for (const Case& c : {Case{37, 23, 37 * 4}, Case{64, 10, 64 * 4 + 12}, Case{1, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " stride " << c.stride);
        // The writer gets the 0 unchanged and has to take it as packed rows; only the test's own
        // buffer needs the real number, 4 bytes for the 1 x 1 picture.
        const std::uint32_t stride = c.stride ? c.stride : c.w * 4;
        const Bytes pixels = picture(c.w, c.h, stride);
        // Each case writes to the same path, so the later ones also need write_png_file to replace
        // an existing file.
        const std::string path = dir + "\\pic.png";
        ASSERT_TRUE(kelu::render::write_png_file(path, c.w, c.h, c.stride, pixels));
        std::uint32_t w = 0, h = 0;
        Bytes back;
        ASSERT_TRUE(read_back(path, w, h, back));
        ASSERT_EQ(w, c.w);
        ASSERT_EQ(h, c.h);
        for (std::uint32_t y = 0; y < h; ++y) {
            // Rows read back are packed while source rows lie a stride apart: for 64 x 10, row 1
            // starts at byte 256 in back and at 268 in pixels. The padding is left out of the
            // comparison.
            ASSERT_TRUE(std::equal(back.begin() + y * w * 4, back.begin() + (y + 1) * w * 4,
                                   pixels.begin() + y * stride))
                << "row " << y;
        }
    }
    // Bad geometry is refused before anything is written.
    const Bytes small = picture(4, 4, 16);
    // In turn: five rows of 16 bytes need 80 where small has 64, a stride of 8 is less than the 16
    // bytes of a row, and the width is zero.
    EXPECT_FALSE(kelu::render::write_png_file(dir + "\\x.png", 4, 5, 16, small));
    EXPECT_FALSE(kelu::render::write_png_file(dir + "\\x.png", 4, 4, 8, small));
    EXPECT_FALSE(kelu::render::write_png_file(dir + "\\x.png", 0, 4, 16, small));
    EXPECT_EQ(GetFileAttributesW(kelu::platform::to_wide(dir + "\\x.png").c_str()),
              INVALID_FILE_ATTRIBUTES);
    DeleteFileW(kelu::platform::to_wide(dir + "\\pic.png").c_str());
    RemoveDirectoryW(kelu::platform::to_wide(dir).c_str());
}

TEST(PngFile, SavedIntoAFolderUnderADatedName) {
    ASSERT_TRUE(com_ready);
    const std::string dir = temp_folder("kelu_shots_");  // does not exist yet
    const Bytes pixels = picture(20, 10, 80);
    std::string path;
    ASSERT_TRUE(kelu::render::save_png_in_folder(dir, 20, 10, 80, pixels, &path));
    const std::string name = path.substr(dir.size() + 1);
    EXPECT_EQ(path.substr(0, dir.size() + 1), dir + "\\");
    // The whole name must match, so a number after the time would fail here: in a new folder the
    // plain name is free.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(KeluDesk_20\d{6}_\d{6}\.png)"))) << name;
    std::uint32_t w = 0, h = 0;
    Bytes back;
    ASSERT_TRUE(read_back(path, w, h, back));
    EXPECT_EQ(back, pixels);
    // Again at once, in the same second or the next: a second file, the first one intact.
    std::string second;
    const Bytes other = picture(20, 10, 80);
    ASSERT_TRUE(kelu::render::save_png_in_folder(dir, 20, 10, 80, other, &second));
    EXPECT_NE(second, path);
    ASSERT_TRUE(read_back(path, w, h, back));
    EXPECT_EQ(back, pixels);
    ASSERT_TRUE(read_back(second, w, h, back));
    // Only the last level of a folder is created.
    EXPECT_FALSE(
        kelu::render::save_png_in_folder(dir + "\\missing\\deeper", 20, 10, 80, pixels, nullptr));
    EXPECT_FALSE(kelu::render::save_png_in_folder(dir, 20, 10, 80, Bytes{}, nullptr));
    // Just the two good saves are counted; neither refused call may add a file.
    EXPECT_EQ(files_in(dir).size(), 2u);
    DeleteFileW(kelu::platform::to_wide(path).c_str());
    DeleteFileW(kelu::platform::to_wide(second).c_str());
    RemoveDirectoryW(kelu::platform::to_wide(dir).c_str());
}

TEST(PngFile, AnExistingScreenshotIsNeverReplaced) {
    ASSERT_TRUE(com_ready);
    const std::string dir = temp_folder("kelu_burst_");
    // Creation must succeed, so a folder left from before stops the test; the file count at the
    // end relies on starting empty.
    ASSERT_TRUE(CreateDirectoryW(kelu::platform::to_wide(dir).c_str(), nullptr));
    // Files of earlier saves under the names of this second and the next few.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    FILETIME ft{};
    // As a FILETIME the moment is one number, so adding seconds carries over into minutes, hours
    // and days.
    SystemTimeToFileTime(&now, &ft);
    std::vector<std::string> taken;
    // Ten seconds of names are taken, so the saves below still meet a taken name if the clock
    // moves on meanwhile.
    for (int i = 0; i < 10; ++i) {
        ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
        // FILETIME counts in units of 100 ns, so 10,000,000 of them make one second.
        t.QuadPart += std::uint64_t(i) * 10'000'000;
        FILETIME later{t.LowPart, t.HighPart};
        SYSTEMTIME st{};
        FileTimeToSystemTime(&later, &st);
        const std::string path =
            dir + "\\" +
            kelu::render::screenshot_file_name(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                                               st.wSecond);
        // CREATE_NEW fails if the name exists, so the ten names must all differ.
        HANDLE f = CreateFileW(kelu::platform::to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(f, "keep", 4, &written, nullptr);
        CloseHandle(f);
        taken.push_back(path);
    }
    const Bytes pixels = picture(8, 8, 32);
    std::string first, second;
    ASSERT_TRUE(kelu::render::save_png_in_folder(dir, 8, 8, 32, pixels, &first));
    ASSERT_TRUE(kelu::render::save_png_in_folder(dir, 8, 8, 32, pixels, &second));
    // Numbering starts at 2, the plain name being the first. The second save gets another number
    // in the same second or _2 in the next one, so it is only required to differ.
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(.*KeluDesk_20\d{6}_\d{6}_2\.png)"))) << first;
    EXPECT_NE(first, second);
    for (const std::string& path : taken) {
        HANDLE f = CreateFileW(kelu::platform::to_wide(path).c_str(), GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        char buf[16] = {};
        DWORD got = 0;
        ReadFile(f, buf, sizeof buf, &got, nullptr);
        CloseHandle(f);
        // The buffer has room for 16 bytes, so a file that had grown past the four would show as
        // well.
        EXPECT_EQ(std::string(buf, got), "keep") << path;
    }
    std::uint32_t w = 0, h = 0;
    Bytes back;
    ASSERT_TRUE(read_back(second, w, h, back));
    EXPECT_EQ(back, pixels);
    EXPECT_EQ(files_in(dir).size(), taken.size() + 2);  // no temporary file left behind
    for (const std::string& n : files_in(dir)) {
        DeleteFileW(kelu::platform::to_wide(dir + "\\" + n).c_str());
    }
    RemoveDirectoryW(kelu::platform::to_wide(dir).c_str());
}

TEST(PngFile, AFailedSaveLeavesNoFile) {
    ASSERT_TRUE(com_ready);
    const std::string dir = temp_folder("kelu_fail_");
    // The encoder refuses rows that do not fit the buffer, after the folder was prepared.
    const Bytes short_rows = picture(8, 4, 32);
    // The buffer holds 4 * 32 = 128 bytes, but 8 rows need 256.
    EXPECT_FALSE(kelu::render::save_png_in_folder(dir, 8, 8, 32, short_rows, nullptr));
    EXPECT_TRUE(files_in(dir).empty());
    // A folder whose parent is missing is not created.
    EXPECT_FALSE(
        kelu::render::save_png_in_folder(dir + "\\no\\such", 8, 4, 32, short_rows, nullptr));
    // Here the height of 4 fits the buffer, so the missing parent is what makes the save fail, and
    // not even the first missing level may appear.
    EXPECT_EQ(GetFileAttributesW(kelu::platform::to_wide(dir + "\\no").c_str()),
              INVALID_FILE_ATTRIBUTES);
    RemoveDirectoryW(kelu::platform::to_wide(dir).c_str());
}
