#include "clipboard/clipboard_win.h"

#include <windows.h>

#include <cstring>

#include "platform/wide_text_win.h"

namespace kelu::clipboard {

namespace {
// Another program may hold the clipboard for a moment (the one that just changed it, or a
// clipboard manager reading it): a few short tries before giving up on this change.
bool open_clipboard() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (OpenClipboard(nullptr)) return true;
        Sleep(5);
    }
    return false;
}
}  // namespace

bool clipboard_has_files() {
    if (!open_clipboard()) return false;
    const bool files = IsClipboardFormatAvailable(CF_HDROP) != FALSE;
    CloseClipboard();
    return files;
}

std::string read_clipboard_text() {
    // One opening for the check and the read: between two, a file list (with its paths as
    // text) could arrive, and a check that could not open must not let the read go on.
    if (!open_clipboard()) return {};
    if (IsClipboardFormatAvailable(CF_HDROP)) {
        CloseClipboard();
        return {};
    }
    std::string text;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data != nullptr) {
        const auto* chars = static_cast<const wchar_t*>(GlobalLock(data));
        if (chars != nullptr) {
            // Stay inside the block even when the text lacks its terminator.
            const std::size_t capacity = GlobalSize(data) / sizeof(wchar_t);
            std::size_t n = 0;
            while (n < capacity && chars[n] != L'\0') ++n;
            text = platform::to_utf8(std::wstring_view(chars, n));
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

bool write_clipboard_text(std::string_view text) {
    const std::wstring wide = platform::to_wide(text);
    // Text that converts to nothing is refused here, before the existing contents are emptied.
    if (wide.empty() && !text.empty()) return false;
    if (!OpenClipboard(nullptr)) return false;
    bool ok = EmptyClipboard() != FALSE;
    if (ok && !wide.empty()) {
        // Room for the terminator is included: three UTF-16 units need 4 * 2 = 8 bytes.
        const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
        // SetClipboardData requires memory allocated as moveable.
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
        void* target = memory ? GlobalLock(memory) : nullptr;
        if (target != nullptr) {
            std::memcpy(target, wide.c_str(), bytes);
            GlobalUnlock(memory);
            // On success the clipboard owns the memory.
            ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
            // After a failed handover the block still belongs to this function.
            if (!ok) GlobalFree(memory);
        } else {
            if (memory) GlobalFree(memory);
            ok = false;
        }
    }
    CloseClipboard();
    return ok;
}

}  // namespace kelu::clipboard
