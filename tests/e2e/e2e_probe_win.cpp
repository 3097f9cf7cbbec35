// A small window for the end-to-end tests and the demo. It covers the screen of the device it
// runs on with a picture that is easy to find again in a viewer, and writes what it receives
// (clicks, characters, keys, pastes with the clipboard text) to a log, one line per event.
//
//   e2e_probe.exe --log FILE [--control FILE] [--pattern N] [--cycle MS] [--title TEXT] [--stamp]
//   e2e_probe.exe --press TITLE BUTTON     presses BUTTON (for example "&Yes") of the window TITLE
//   e2e_probe.exe --close TITLE            closes the window TITLE as its close box would
//   e2e_probe.exe --set-text CLASS ID TEXT puts TEXT into the control ID of the window CLASS
//   e2e_probe.exe --text-is CLASS ID TEXT  exits 0 when the control ID of the window CLASS
//                                          shows TEXT
//   e2e_probe.exe --click CLASS ID         presses the button ID of the window CLASS
//   e2e_probe.exe --command CLASS ID       chooses the menu command ID of the window CLASS
//   e2e_probe.exe --key CLASS ID VK        presses and releases key VK in the control ID
//   e2e_probe.exe --select-all CLASS ID    selects every row of the list view ID
//   e2e_probe.exe --drop CLASS PATH...     drops files and folders onto the window CLASS, as
//                                          Explorer does
// (TITLE: the start of the window's title; CLASS: a top-level window class; the control is found
// by its id anywhere inside that window. All wait up to 10 s for the window and its control.)
//
// The control file is read every 100 ms; a line "pattern N" repaints with picture N, a line
// "clip TEXT" puts TEXT on the clipboard, "cycle MS" changes the picture every MS milliseconds
// (0 stops). Each command is answered in the log ("ok ..."). With --stamp every line ends with
// " t=MS", the wall-clock time in milliseconds since 1970, for latency figures.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/wide_text_win.h"

namespace {

FILE* g_log = nullptr;
std::wstring g_control;
int g_pattern = 0;
int g_cycle_ms = 0;
long long g_control_size = 0;
bool g_stamp = false;
std::wstring g_title = L"KeluDesk E2E Probe";

void log_line(const std::string& line) {
    if (g_log == nullptr) return;
    std::fputs(line.c_str(), g_log);
    if (g_stamp) {
        FILETIME ft;
        GetSystemTimePreciseAsFileTime(&ft);
        const unsigned long long t =
            ((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) /
                10000 -
            11644473600000ULL;
        std::fprintf(g_log, " t=%llu", t);
    }
    std::fputc('\n', g_log);
    std::fflush(g_log);
}

std::string clipboard_text(HWND owner) {
    std::string out;
    for (int attempt = 0; attempt < 20 && !OpenClipboard(owner); ++attempt) Sleep(10);
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
            out = kelu::platform::to_utf8(p);
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return out;
}

bool set_clipboard_text(HWND owner, const std::string& text) {
    const std::wstring wide = kelu::platform::to_wide(text);
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    if (mem == nullptr) return false;
    std::memcpy(GlobalLock(mem), wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(mem);
    bool opened = false;
    for (int attempt = 0; attempt < 20 && !(opened = OpenClipboard(owner)); ++attempt) Sleep(10);
    if (!opened) {
        GlobalFree(mem);
        return false;
    }
    EmptyClipboard();
    const bool ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
    if (!ok) GlobalFree(mem);
    CloseClipboard();
    return ok;
}

// Picture N: a grid of solid blocks whose colours depend on N, with fixed corner markers
// (magenta top left, cyan bottom right) so the picture can be located and scaled in a viewer.
void paint(HWND hwnd, HDC dc) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    const int w = rc.right, h = rc.bottom, block = 80;
    for (int y = 0; y < h; y += block) {
        for (int x = 0; x < w; x += block) {
            const int i = (x / block) * 7 + (y / block) * 13 + g_pattern * 37;
            const COLORREF c = RGB((i * 53) % 200 + 20, (i * 97) % 200 + 20, (i * 151) % 200 + 20);
            HBRUSH b = CreateSolidBrush(c);
            RECT r{x, y, x + block, y + block};
            FillRect(dc, &r, b);
            DeleteObject(b);
        }
    }
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
    HBRUSH cyan = CreateSolidBrush(RGB(0, 255, 255));
    RECT tl{0, 0, block, block};
    RECT br{w - block, h - block, w, h};
    FillRect(dc, &tl, magenta);
    FillRect(dc, &br, cyan);
    DeleteObject(magenta);
    DeleteObject(cyan);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    SYSTEMTIME t;
    GetLocalTime(&t);
    wchar_t text[256];
    swprintf(text, 256, L"%ls  picture %d  %02d:%02d:%02d", g_title.c_str(), g_pattern, t.wHour,
             t.wMinute, t.wSecond);
    TextOutW(dc, block + 20, 30, text, static_cast<int>(wcslen(text)));
}

void read_control(HWND hwnd) {
    if (g_control.empty()) return;
    HANDLE f = CreateFileW(g_control.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size{};
    GetFileSizeEx(f, &size);
    if (size.QuadPart > g_control_size) {
        std::string data(static_cast<size_t>(size.QuadPart - g_control_size), '\0');
        LARGE_INTEGER at{};
        at.QuadPart = g_control_size;
        SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
        DWORD got = 0;
        ReadFile(f, data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
        data.resize(got);
        // Only whole lines count; a half-written line waits for the next look.
        const size_t end = data.rfind('\n');
        if (end != std::string::npos) {
            g_control_size += static_cast<long long>(end + 1);
            size_t pos = 0;
            while (pos <= end) {
                const size_t nl = data.find('\n', pos);
                std::string line = data.substr(pos, nl - pos);
                pos = nl + 1;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.rfind("pattern ", 0) == 0) {
                    g_pattern = std::atoi(line.c_str() + 8);
                    InvalidateRect(hwnd, nullptr, FALSE);
                    UpdateWindow(hwnd);
                    log_line("ok " + line);
                } else if (line.rfind("cycle ", 0) == 0) {
                    g_cycle_ms = std::atoi(line.c_str() + 6);
                    KillTimer(hwnd, 2);
                    if (g_cycle_ms > 0) SetTimer(hwnd, 2, static_cast<UINT>(g_cycle_ms), nullptr);
                    log_line("ok " + line);
                } else if (line.rfind("clip ", 0) == 0) {
                    log_line(set_clipboard_text(hwnd, line.substr(5)) ? "ok " + line
                                                                      : "failed " + line);
                }
            }
        }
    }
    CloseHandle(f);
}

std::string modifiers() {
    std::string m;
    if (GetKeyState(VK_CONTROL) & 0x8000) m += " ctrl";
    if (GetKeyState(VK_MENU) & 0x8000) m += " alt";
    if (GetKeyState(VK_SHIFT) & 0x8000) m += " shift";
    return m;
}

LRESULT CALLBACK probe_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            paint(hwnd, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_TIMER:
            if (wp == 1) read_control(hwnd);
            if (wp == 2) {
                ++g_pattern;
                InvalidateRect(hwnd, nullptr, FALSE);
            }
            return 0;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN: {
            POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
            ClientToScreen(hwnd, &p);
            log_line(std::string(msg == WM_LBUTTONDOWN ? "click" : "rclick") + " " +
                     std::to_string(p.x) + " " + std::to_string(p.y));
            return 0;
        }
        case WM_CHAR:
            if (wp >= 0x20) {
                const wchar_t c[2] = {static_cast<wchar_t>(wp), 0};
                log_line("char " + kelu::platform::to_utf8(c));
            }
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            log_line("key " + std::to_string(static_cast<unsigned>(wp)) + modifiers());
            if (wp == 'V' && (GetKeyState(VK_CONTROL) & 0x8000))
                log_line("paste " + clipboard_text(hwnd));
            return msg == WM_SYSKEYDOWN ? DefWindowProcW(hwnd, msg, wp, lp) : 0;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            log_line("keyup " + std::to_string(static_cast<unsigned>(wp)));
            return DefWindowProcW(hwnd, msg, wp, lp);
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// The first visible top-level window whose title starts with the given text.
HWND find_top(const std::wstring& title) {
    struct Search {
        const std::wstring* title;
        HWND found;
    } search{&title, nullptr};
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            wchar_t text[256] = {};
            GetWindowTextW(w, text, 256);
            if (IsWindowVisible(w) && std::wstring(text).rfind(*s->title, 0) == 0) {
                s->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Presses the button with the given text in the window whose title starts with TITLE.
// Presses the button as a person would: once the box is there and the button takes clicks (the
// consent box ignores input for its first second). Gives up after `seconds`.
int press_button(const std::wstring& title, const std::wstring& button, int seconds) {
    for (int attempt = 0; attempt < seconds * 10; ++attempt) {
        if (HWND top = find_top(title)) {
            HWND b = FindWindowExW(top, nullptr, L"Button", button.c_str());
            if (b && IsWindowEnabled(b)) {
                SendMessageW(b, BM_CLICK, 0, 0);
                return 0;
            }
        }
        Sleep(100);
    }
    return 1;
}

// The control with this id anywhere inside the top-level window of this class.
HWND find_control(const std::wstring& cls, int id) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (HWND top = FindWindowW(cls.c_str(), nullptr)) {
            struct Search {
                int id;
                HWND found;
            } search{id, nullptr};
            EnumChildWindows(  // walks the children's children too
                top,
                [](HWND child, LPARAM lp) -> BOOL {
                    auto* s = reinterpret_cast<Search*>(lp);
                    if (GetDlgCtrlID(child) != s->id) return TRUE;
                    s->found = child;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&search));
            if (search.found) return search.found;
        }
        Sleep(100);
    }
    return nullptr;
}

// True when the control shows the text.
bool control_text_is(HWND control, const std::wstring& text) {
    wchar_t shown[512] = {};
    DWORD_PTR result = 0;
    SendMessageTimeoutW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(shown), SMTO_BLOCK, 5000,
                        &result);
    return text == shown;
}

// Puts the text into the control and reads it back.
int set_control_text(const std::wstring& cls, int id, const std::wstring& text) {
    HWND control = find_control(cls, id);
    if (control == nullptr) return 1;
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                             SMTO_BLOCK, 5000, &result)) {
        return 1;
    }
    return control_text_is(control, text) ? 0 : 1;
}

int text_is(const std::wstring& cls, int id, const std::wstring& text) {
    HWND control = find_control(cls, id);
    return control != nullptr && control_text_is(control, text) ? 0 : 1;
}

// A click as the button handles it; posted, so whatever the click opens cannot block the probe.
int click_control(const std::wstring& cls, int id) {
    HWND control = find_control(cls, id);
    if (control == nullptr || !IsWindowEnabled(control)) return 1;
    return PostMessageW(control, BM_CLICK, 0, 0) ? 0 : 1;
}

// A menu command as choosing it in the window's menu sends it.
int menu_command(const std::wstring& cls, int id) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (HWND top = FindWindowW(cls.c_str(), nullptr))
            return PostMessageW(top, WM_COMMAND, MAKEWPARAM(id, 0), 0) ? 0 : 1;
        Sleep(100);
    }
    return 1;
}

int press_key(const std::wstring& cls, int id, int vk) {
    HWND control = find_control(cls, id);
    if (control == nullptr) return 1;
    PostMessageW(control, WM_KEYDOWN, static_cast<WPARAM>(vk), 1);
    PostMessageW(control, WM_KEYUP, static_cast<WPARAM>(vk), static_cast<LPARAM>(0xC0000001));
    return 0;
}

// Memory in the window's own process, filled with `bytes`: what a message that carries a
// pointer needs when it crosses processes.
void* copy_into_process(HWND window, const void* bytes, SIZE_T size) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (process == nullptr) return nullptr;
    void* remote = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (remote && !WriteProcessMemory(process, remote, bytes, size, nullptr)) remote = nullptr;
    CloseHandle(process);
    return remote;
}

int select_all_rows(const std::wstring& cls, int id) {
    HWND list = find_control(cls, id);
    if (list == nullptr) return 1;
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED;
    item.state = LVIS_SELECTED;
    void* remote = copy_into_process(list, &item, sizeof item);
    if (remote == nullptr) return 1;
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                               reinterpret_cast<LPARAM>(remote), SMTO_BLOCK, 5000, &result)
               ? 0
               : 1;
}

// A DROPFILES block with the paths, placed in the window's process as fixed memory (a fixed
// global handle is its own address there), and WM_DROPFILES posted to the window.
int drop_files(const std::wstring& cls, const std::vector<std::wstring>& paths) {
    HWND target = nullptr;
    for (int attempt = 0; attempt < 100 && target == nullptr; ++attempt) {
        target = FindWindowW(cls.c_str(), nullptr);
        if (target == nullptr) Sleep(100);
    }
    if (target == nullptr || paths.empty()) return 1;
    std::vector<unsigned char> block(sizeof(DROPFILES));
    for (const std::wstring& p : paths) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(p.c_str());
        block.insert(block.end(), bytes, bytes + (p.size() + 1) * sizeof(wchar_t));
    }
    block.insert(block.end(), sizeof(wchar_t), 0);
    auto* header = reinterpret_cast<DROPFILES*>(block.data());
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    void* remote = copy_into_process(target, block.data(), block.size());
    if (remote == nullptr) return 1;
    return PostMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0) ? 0 : 1;
}

// What a window manager's close request becomes in a Windows program.
int close_window(const std::wstring& title) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (HWND top = find_top(title)) {
            PostMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        }
        Sleep(100);
    }
    return 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring log_path;
    std::wstring& title = g_title;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        const bool more = i + 1 < argc;
        if (a == L"--press" && i + 2 < argc)
            return press_button(argv[i + 1], argv[i + 2], i + 3 < argc ? _wtoi(argv[i + 3]) : 10);
        if (a == L"--close" && more) return close_window(argv[i + 1]);
        if (a == L"--set-text" && i + 3 < argc)
            return set_control_text(argv[i + 1], _wtoi(argv[i + 2]), argv[i + 3]);
        if (a == L"--text-is" && i + 3 < argc)
            return text_is(argv[i + 1], _wtoi(argv[i + 2]), argv[i + 3]);
        if (a == L"--click" && i + 2 < argc) return click_control(argv[i + 1], _wtoi(argv[i + 2]));
        if (a == L"--command" && i + 2 < argc) return menu_command(argv[i + 1], _wtoi(argv[i + 2]));
        if (a == L"--key" && i + 3 < argc)
            return press_key(argv[i + 1], _wtoi(argv[i + 2]), _wtoi(argv[i + 3]));
        if (a == L"--select-all" && i + 2 < argc)
            return select_all_rows(argv[i + 1], _wtoi(argv[i + 2]));
        if (a == L"--drop" && i + 2 < argc)
            return drop_files(argv[i + 1], std::vector<std::wstring>(argv + i + 2, argv + argc));
        if (a == L"--log" && more)
            log_path = argv[++i];
        else if (a == L"--control" && more)
            g_control = argv[++i];
        else if (a == L"--pattern" && more)
            g_pattern = _wtoi(argv[++i]);
        else if (a == L"--cycle" && more)
            g_cycle_ms = _wtoi(argv[++i]);
        else if (a == L"--title" && more)
            title = argv[++i];
        else if (a == L"--stamp")
            g_stamp = true;
    }
    if (!log_path.empty()) g_log = _wfopen(log_path.c_str(), L"w");

    WNDCLASSW wc{};
    wc.lpfnWndProc = probe_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"KeluE2EProbe";
    RegisterClassW(&wc);
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_POPUP | WS_VISIBLE, 0, 0, w,
                                h, nullptr, nullptr, instance, nullptr);
    if (hwnd == nullptr) return 1;
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
    SetTimer(hwnd, 1, 100, nullptr);
    if (g_cycle_ms > 0) SetTimer(hwnd, 2, static_cast<UINT>(g_cycle_ms), nullptr);
    log_line("ready " + std::to_string(w) + " " + std::to_string(h));
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (g_log != nullptr) std::fclose(g_log);
    return 0;
}
