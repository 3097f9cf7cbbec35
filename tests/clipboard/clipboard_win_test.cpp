#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "clipboard/clipboard_listener_win.h"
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

// The host reads its clipboard only when told it changed: the notice must come, for a change
// made by this program as by another thread, once the listener's thread serves its messages,
// and not without a change.
TEST(WindowsClipboard, ListenerHearsEachChange) {
    ClipboardListener listener;
    ASSERT_TRUE(listener.listening()) << "no clipboard notices on this system";
    EXPECT_TRUE(listener.take_change());  // what is there already counts as news once
    EXPECT_FALSE(listener.take_change());

    // Serves the messages of this thread until a notice arrived or `limit` passed.
    const auto heard_within = [&](std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            if (listener.take_change()) return true;
        }
        return false;
    };
    EXPECT_FALSE(heard_within(std::chrono::milliseconds(200)));
    ASSERT_TRUE(write_clipboard_text("first"));
    EXPECT_TRUE(heard_within(std::chrono::seconds(3)));
    std::thread other([] { write_clipboard_text("from another thread"); });
    other.join();
    EXPECT_TRUE(heard_within(std::chrono::seconds(3)));
    EXPECT_FALSE(heard_within(std::chrono::milliseconds(200)));
}
