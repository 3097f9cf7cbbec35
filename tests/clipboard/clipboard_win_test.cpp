#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <string>

#include "clipboard/clipboard_win.h"

using namespace kelu::clipboard;

namespace {

// Puts one file name on the clipboard as CF_HDROP, the way Explorer's Copy does.
bool put_file_on_clipboard(const wchar_t* path) {
    const std::size_t chars = wcslen(path) + 2;  // name, terminator, list terminator
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + chars * 2);
    if (!memory) return false;
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), path, wcslen(path) * 2);
    GlobalUnlock(memory);
    if (!OpenClipboard(nullptr)) {
        GlobalFree(memory);
        return false;
    }
    EmptyClipboard();
    const bool ok = SetClipboardData(CF_HDROP, memory) != nullptr;
    if (!ok) GlobalFree(memory);
    CloseClipboard();
    return ok;
}

}  // namespace

TEST(WindowsClipboard, TextRoundTripsAsUtf8) {
    const std::string text =
        "line one\r\nKelu \xE2\x80\x94 \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7";
    ASSERT_TRUE(write_clipboard_text(text));
    EXPECT_EQ(read_clipboard_text(), text);
    EXPECT_FALSE(clipboard_has_files());
}

TEST(WindowsClipboard, EmptyTextEmptiesTheClipboard) {
    ASSERT_TRUE(write_clipboard_text("something"));
    ASSERT_TRUE(write_clipboard_text(""));
    EXPECT_EQ(read_clipboard_text(), "");
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    CloseClipboard();
}

TEST(WindowsClipboard, FilesAreNeverReadAsText) {
    ASSERT_TRUE(put_file_on_clipboard(L"C:\\windows\\win.ini"));
    EXPECT_TRUE(clipboard_has_files());
    EXPECT_EQ(read_clipboard_text(), "");
}
