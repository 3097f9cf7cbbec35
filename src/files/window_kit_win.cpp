/*
 * Wraps the Win32 calls that windows need for fonts, child controls, UTF-8 text, shell icons and
 * placement. Text crosses between UTF-8 and UTF-16 here, so callers can keep to std::string for
 * window texts and icon names. Device contexts are borrowed and given back within one function,
 * with their earlier font selected again first. Fonts belong to the WindowFonts returned, while
 * the icon list belongs to the system.
 */
#include "files/window_kit_win.h"

#include <shellapi.h>

#include <algorithm>

#include "platform/wide_text_win.h"

namespace kelu::files {

WindowFonts WindowFonts::system_message_font() {
    WindowFonts fonts;
    NONCLIENTMETRICSW metrics{};
    // Windows uses this size to tell which layout of the structure it is given, and the call fails
    // without it.
    metrics.cbSize = sizeof metrics;
    LOGFONTW face{};
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        face = metrics.lfMessageFont;
    } else {
        // A negative height asks for the height of the characters without internal leading; -12 is
        // 9 points at 96 DPI.
        face.lfHeight = -12;
        face.lfWeight = FW_NORMAL;
        lstrcpynW(face.lfFaceName, L"Segoe UI", LF_FACESIZE);
    }
    fonts.normal.reset(CreateFontIndirectW(&face));
    // The same description is used again, so bold differs from normal only in weight.
    face.lfWeight = FW_BOLD;
    fonts.bold.reset(CreateFontIndirectW(&face));

    HDC screen = GetDC(nullptr);
    const HGDIOBJ before = SelectObject(screen, fonts.normal.get());
    TEXTMETRICW tm{};
    // If the metrics cannot be read, line keeps its default of 16.
    if (GetTextMetricsW(screen, &tm)) fonts.line = tm.tmHeight + tm.tmExternalLeading;
    SelectObject(screen, before);
    ReleaseDC(nullptr, screen);
    return fonts;
}

HWND make_control(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id,
                  HFONT font, DWORD ex_style) {
    // The 10 x 10 size is provisional; the parent moves the control when it lays itself out. For a
    // child window the menu argument carries the control id, which comes back in WM_COMMAND.
    HWND control = CreateWindowExW(ex_style, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10,
                                   parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
    if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

HWND make_button(HWND parent, const wchar_t* label, int id, HFONT font) {
    return make_control(parent, L"BUTTON", label, WS_TABSTOP | BS_PUSHBUTTON, id, font);
}

std::string window_text(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    // One extra place for the terminator. The reported length can exceed the real one, so the text
    // is then cut to the count actually copied, which also drops the terminator.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return platform::to_utf8(text);
}

void set_window_text(HWND window, const std::string& utf8) {
    // Unchanged text is not set again: every set repaints, and the windows refresh often.
    if (window_text(window) == utf8) return;
    SetWindowTextW(window, platform::to_wide(utf8).c_str());
}

int button_width(HWND button, HFONT font) {
    wchar_t label[128] = {};
    const int length = GetWindowTextW(button, label, 128);
    HDC dc = GetDC(button);
    // A fresh device context does not carry the button's own font, so it is selected before
    // measuring.
    const HGDIOBJ before = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, label, length, &size);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, before);
    ReleaseDC(button, dc);
    // With an average character of 6 pixels, a 30 pixel label needs 58 and gets the minimum of 84,
    // while a 100 pixel label gets 128.
    return std::max<int>(size.cx + 2 * tm.tmAveCharWidth + 16, tm.tmAveCharWidth * 14);
}

namespace {
int shell_icon(const wchar_t* name, DWORD attributes, HIMAGELIST* list) {
    SHFILEINFOW info{};
    // SHGFI_USEFILEATTRIBUTES makes the shell go by the name and attributes alone, so the file
    // need not exist. The value returned is the system's shared image list, which must not be
    // destroyed.
    const auto found = reinterpret_cast<HIMAGELIST>(
        SHGetFileInfoW(name, attributes, &info, sizeof info,
                       SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    // On failure the caller's list stays as it was, and -1 stands for no icon.
    if (!found) return -1;
    *list = found;
    return info.iIcon;
}
}  // namespace

HIMAGELIST ShellIcons::list() {
    // Any successful icon lookup fills list_; when none has yet, a folder lookup is made just for
    // the handle.
    if (!list_) folder();
    return list_;
}

int ShellIcons::folder() { return shell_icon(L"folder", FILE_ATTRIBUTE_DIRECTORY, &list_); }

int ShellIcons::drive(const std::string& root) {
    // A drive's own icon needs the real drive; the folder icon stands in when the shell has
    // none for a root it cannot see (the drive is the remote device's, not ours).
    SHFILEINFOW info{};
    const std::wstring wide = platform::to_wide(root);
    const auto found = reinterpret_cast<HIMAGELIST>(
        SHGetFileInfoW(wide.c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    if (found) {
        list_ = found;
        return info.iIcon;
    }
    return folder();
}

int ShellIcons::file(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    const std::size_t slash = name.find_last_of("\\/");
    std::wstring probe = L"file";
    // Only a dot after the last separator starts an extension: "docs/a.txt" is looked up as
    // "file.txt", while "a.b/readme" stays plain "file".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        probe += platform::to_wide(name.substr(dot));
    return shell_icon(probe.c_str(), FILE_ATTRIBUTE_NORMAL, &list_);
}

void centre_over_owner(HWND window, int width, int height) {
    RECT area{};
    HWND owner = GetWindow(window, GW_OWNER);
    // A minimised owner's rectangle lies off the screen, so the primary monitor's work area is
    // used instead, as it is for a hidden or absent owner.
    if (!owner || !IsWindowVisible(owner) || IsIconic(owner) || !GetWindowRect(owner, &area)) {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    }
    // An owner from 100 to 1100 and a width of 600 give 100 + 400 / 2 = 300.
    int x = area.left + (area.right - area.left - width) / 2;
    int y = area.top + (area.bottom - area.top - height) / 2;
    // Kept on the monitor the owner is on.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromRect(&area, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& work = monitor.rcWork;
        // The inner max keeps the upper bound from falling below the lower, which std::clamp
        // requires. A window wider than the work area is therefore put at its left edge.
        x = std::clamp<int>(x, work.left, std::max<int>(work.left, work.right - width));
        y = std::clamp<int>(y, work.top, std::max<int>(work.top, work.bottom - height));
    }
    SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void register_window_class(const wchar_t* name, WNDPROC procedure, HBRUSH background) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = procedure;
    // Must be the same module handle that is passed when the window is created, or the class is
    // not found.
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    RegisterClassExW(&wc);  // already registered by an earlier window: fine
}

}  // namespace kelu::files
