// Shows the transfers window and the remote browser with the sample data and saves what they
// look like as PNG files, for a person to look at:
//   file_windows_shot.exe FOLDER
// writes FOLDER\transfers.png, transfers-narrow.png, browser-top.png, browser-documents.png and
// browser-error.png. Exit code 0 when every picture was written.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/remote_browser_win.h"
#include "files/transfers_window_win.h"
#include "file_windows_samples.h"
#include "render/png_file_win.h"

namespace {

using namespace kelu::files;

// The windows belong to this thread and handle input and paint only while it dispatches their
// messages, so each step is followed by a pump before its result is used. PeekMessageW does not
// block, which lets the loop end on time when nothing arrives.
void pump(DWORD ms) {
    const DWORD end = GetTickCount() + ms;
    MSG msg;
    // The signed difference stays right when the 32-bit tick count wraps: with end at 5 and the
    // count at 0xFFFFFFFB it still gives 10 ms to go.
    while (static_cast<LONG>(end - GetTickCount()) > 0) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

// The window with its frame as the screen shows it.
bool save_window(HWND window, const std::string& path) {
    RECT r;
    GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // A negative height makes the bitmap top-down, so its first row in memory is the top of the
    // window.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ before = SelectObject(memory, dib);
    // This copies from the screen, not from the window, so the window must be visible, painted and
    // uncovered by then.
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // GDI may batch its calls; the copy has to be finished before bits is read directly.
    GdiFlush();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
    std::memcpy(pixels.data(), bits, pixels.size());
    // The fourth byte of each pixel is alpha, which screen copies do not fill reliably. At 255 the
    // picture is opaque.
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    // A bitmap must not be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(memory, before);
    DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    const bool ok = kelu::render::write_png_file(path, w, h, 0, pixels);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
    return ok;
}

void place(HWND window, int x, int y, int w, int h) {
    SetWindowPos(window, nullptr, x, y, w, h, SWP_NOZORDER);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: file_windows_shot FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool ok = true;

    TransferBoard board;
    test::fill_sample_board(board);
    TransfersWindow transfers(nullptr, board, {});
    transfers.show();
    place(transfers.hwnd(), 20, 20, 640, 480);
    pump(600);
    // save_window stands before "&& ok", so a failed picture is remembered but the later ones are
    // still taken.
    ok = save_window(transfers.hwnd(), folder + "\\transfers.png") && ok;
    place(transfers.hwnd(), 20, 20, 440, 360);
    pump(400);
    ok = save_window(transfers.hwnd(), folder + "\\transfers-narrow.png") && ok;
    transfers.hide();

    std::vector<std::pair<std::uint32_t, std::string>> asked;
    RemoteBrowser browser(nullptr, {[&](std::string path) {
                                        // The number stored is the size before the insertion plus
                                        // one, and the number returned is the size after it, so
                                        // both are the same: 1 for the first request.
                                        asked.emplace_back(
                                            static_cast<std::uint32_t>(asked.size() + 1), path);
                                        return static_cast<std::uint32_t>(asked.size());
                                    },
                                    [](std::vector<std::string>) {}});
    browser.show();
    place(browser.hwnd(), 700, 20, 680, 480);
    browser.deliver(test::sample_top_level(asked.back().first));
    pump(500);
    ok = save_window(browser.hwnd(), folder + "\\browser-top.png") && ok;

    // Into Documents the way a person goes: the row chosen, then Enter.
    HWND list = GetDlgItem(browser.hwnd(), RemoteBrowser::kListId);
    // Adds a row to the selection without clearing the others, so the later calls for rows 2 and 5
    // leave both chosen.
    auto select = [&](int row) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
    };
    // Row 1 is Documents only in the browser's sorted order; in the sample's own order it is
    // Downloads.
    select(1);
    SetFocus(list);
    PostMessageW(list, WM_KEYDOWN, VK_RETURN, 0);
    // The key is only posted, so it must be pumped before asked.back() names the request for
    // Documents. Without this the answer would carry the number of the top-level request.
    pump(200);
    browser.deliver(test::sample_documents(asked.back().first));
    pump(300);
    select(2);
    select(5);
    pump(300);
    ok = save_window(browser.hwnd(), folder + "\\browser-documents.png") && ok;

    PostMessageW(GetDlgItem(browser.hwnd(), RemoteBrowser::kUpId), BM_CLICK, 0, 0);
    pump(200);
    Listing denied;
    // Number, path and message all come from the request that Up has just made, so the browser
    // takes the refusal as the answer to its latest question.
    denied.request = asked.back().first;
    denied.path = asked.back().second;
    denied.error = "Access is denied: " + asked.back().second;
    browser.deliver(denied);
    pump(400);
    ok = save_window(browser.hwnd(), folder + "\\browser-error.png") && ok;

    CoUninitialize();
    return ok ? 0 : 1;
}
