// The viewer window under Wine: what it shows, full screen, resizing and screenshots.
#include <wincodec.h>
#include <wrl/client.h>

#include <regex>

#include "settings/registry_test_support.h"
#include "settings/settings_store_win.h"
#include "media/wic_factory_win.h"
#include "platform/wide_text_win.h"
#include "render/viewer_test_support.h"
#include "support/desktop_window_win.h"

namespace kelu::render {
namespace {

using config::FullscreenMode;
using config::ViewMode;
using test::capture_client;
using test::colour_text;
using test::pump_for;
using test::pump_until;

// Checks the viewer window from outside: the pixels it puts on the screen, its Win32 styles and
// menus, and the files it saves. open() makes the window, takes it out of its maximised start and
// gives the client area an exact size; a test then drives the viewer, pumps its messages and
// compares shown(), which reads the screen, or dest_rect() with worked-out positions. The
// screenshot test reads saved files back through WIC, so COM is initialised here, before main()
// runs, and SetUp() stops a test if that failed.
const bool com_ready = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));

// These repeat the colours the viewer paints with, so a restyled toolbar has to be changed here as
// well.
constexpr COLORREF kToolbar = RGB(24, 28, 32);
constexpr COLORREF kAccent = RGB(0, 180, 150);
constexpr COLORREF kButton = RGB(42, 46, 52);
constexpr COLORREF kClose = RGB(180, 52, 52);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// Compares the colours as text, so a failure reads like RGB(24,28,32) and not as a bare number. x
// and y are expanded twice, so pass no expression with side effects.
#define EXPECT_PIXEL(cap, x, y, colour) \
    EXPECT_EQ(colour_text((cap).at((x), (y))), colour_text(colour)) << "at " << (x) << "," << (y)

// Holds one viewer per test. Most tests go through open(); one that needs the window exactly as it
// was created calls create_window() itself.
class ViewerWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(com_ready);
        test::reset_program_registry();
        config::AppConfig cfg;
        cfg.KeyboardCapture = false;
        cfg.FastKeyRepeat = false;
        config::app_config().replace(cfg);
    }
    // Also runs after a test has closed the window itself, so destroy_window() has to accept a
    // viewer without one.
    void TearDown() override { viewer.destroy_window(); }

    // Opens the viewer and gives it a client area of width x height at a fixed place.
    void open(int width = 1000, int height = 632) {
        ASSERT_TRUE(viewer.create_window("KeluDesk Viewer", 1280, 720));
        hwnd = static_cast<HWND>(viewer.window_handle());
        ASSERT_NE(hwnd, nullptr);
        EXPECT_EQ(current_viewer(), &viewer);
        EXPECT_TRUE(IsZoomed(hwnd));
        test::unmap_maximised(hwnd);
        pump_for(viewer, 50);
        set_client_size(width, height);
    }

    // Sets the client area, not the outer frame. Both Windows and the viewer must report the new
    // size: the second shows that the viewer has handled the resize, which its layout depends on.
    void set_client_size(int width, int height) {
        test::place_plain(hwnd, width, height);
        pump_for(viewer, 100);
        RECT c{};
        GetClientRect(hwnd, &c);
        ASSERT_EQ(c.right, width);
        ASSERT_EQ(c.bottom, height);
        ASSERT_EQ(viewer.client_width(), width);
        ASSERT_EQ(viewer.client_height(), height);
    }

    // Forces the pending paint and lets it finish before copying. The pixels come from the screen
    // and not from the window, so anything lying over the viewer would be captured too.
    test::ClientCapture shown() {
        UpdateWindow(hwnd);
        pump_for(viewer, 80);
        return capture_client(hwnd);
    }

    ViewerWindow viewer;
    HWND hwnd = nullptr;
};

TEST_F(ViewerWindowTest, CreatesItsWindowClassMenuBarAndToolbar) {
    open();
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    EXPECT_STREQ(cls, L"KeluReachViewer");
    wchar_t title[64] = {};
    GetWindowTextW(hwnd, title, 64);
    EXPECT_STREQ(title, L"KeluDesk Viewer");
    HMENU bar = GetMenu(hwnd);
    ASSERT_NE(bar, nullptr);
    wchar_t entry[64] = {};
    GetMenuStringW(bar, 0, entry, 64, MF_BYPOSITION);
    EXPECT_STREQ(entry, L"Kelu Actions");
    HMENU actions = GetSubMenu(bar, 0);
    ASSERT_NE(actions, nullptr);
    // Listed in menu order, so the index is also the position; a null text stands for a separator.
    // Nine commands and three separators make the 12 entries. The part after the tab is the
    // shortcut text, which Windows draws in a column of its own.
    const std::pair<UINT, const wchar_t*> items[] = {
        {5002, L"Send Ctrl+Alt+Del\tCtrl+Alt+End"},
        {0, nullptr},
        {5003, L"Take screenshot\tCtrl+Shift+P"},
        {5004, L"Lock remote device\tCtrl+Shift+L"},
        {0, nullptr},
        {5005, L"Send files\u2026"},
        {5006, L"Get files\u2026"},
        {5007, L"Transfers"},
        {0, nullptr},
        {5009, L"Keyboard capture\tCtrl+Shift+K"},
        {5010, L"Virtual keyboard\tCtrl+Shift+B"},
        {5011, L"Fast key repeat\tCtrl+Shift+R"},
    };
    ASSERT_EQ(GetMenuItemCount(actions), 12);
    for (int i = 0; i < 12; ++i) {
        if (items[i].second == nullptr) {
            EXPECT_TRUE(GetMenuState(actions, i, MF_BYPOSITION) & MF_SEPARATOR) << i;
            continue;
        }
        EXPECT_EQ(GetMenuItemID(actions, i), items[i].first);
        wchar_t text[64] = {};
        GetMenuStringW(actions, i, text, 64, MF_BYPOSITION);
        EXPECT_STREQ(text, items[i].second);
    }

    // No picture yet: the toolbar over black.
    const auto cap = shown();
    EXPECT_PIXEL(cap, 112, 16, kToolbar);  // between the two buttons
    EXPECT_PIXEL(cap, 500, 2, kToolbar);
    EXPECT_PIXEL(cap, 14, 10, kAccent);   // "Actions"
    EXPECT_PIXEL(cap, 200, 22, kAccent);  // "Display"
    EXPECT_PIXEL(cap, 934, 10, kButton);  // "-" at (W - 70, 5)-(W - 42, 27)
    EXPECT_PIXEL(cap, 988, 24, kButton);  // "+" at (W - 36, 5)-(W - 8, 27)
    EXPECT_PIXEL(cap, 997, 16, kToolbar);
    EXPECT_PIXEL(cap, 500, 300, kBlack);
    // White labels are drawn on the buttons.
    int white = 0;
    for (int x = 8; x < 108; ++x) {
        for (int y = 4; y < 28; ++y) white += cap.at(x, y) == RGB(255, 255, 255) ? 1 : 0;
    }
    EXPECT_GT(white, 20);
}

TEST_F(ViewerWindowTest, ShowsThePictureWhereEachViewModeAndZoomPutIt) {
    open();
    viewer.present(test::quadrant_picture(1920, 1080));
    EXPECT_EQ(viewer.picture_size(), std::make_pair(1920, 1080));

    // Shrink: (0, 50, 1000, 563).
    EXPECT_EQ(viewer.dest_rect(), (ViewRect{0, 50, 1000, 563}));
    auto cap = shown();
    EXPECT_PIXEL(cap, 112, 16, kToolbar);
    EXPECT_PIXEL(cap, 500, 40, kBlack);
    EXPECT_PIXEL(cap, 250, 190, test::kTopLeft);
    EXPECT_PIXEL(cap, 750, 190, test::kTopRight);
    EXPECT_PIXEL(cap, 250, 470, test::kBottomLeft);
    EXPECT_PIXEL(cap, 750, 470, test::kBottomRight);
    // The corners of the rectangle: the last column is 0 + 1000 - 1 = 999 and the last row is 50 +
    // 563 - 1 = 612. Row 614 is already black.
    EXPECT_PIXEL(cap, 0, 50, test::kTopLeft);
    EXPECT_PIXEL(cap, 999, 612, test::kBottomRight);
    EXPECT_PIXEL(cap, 500, 614, kBlack);
    test::save_for_review(hwnd, "viewer_shrink");

    // Original: centred at full size, covering the toolbar.
    viewer.set_view_mode(ViewMode::Original);
    EXPECT_EQ(viewer.dest_rect(), (ViewRect{-460, -208, 1920, 1080}));
    cap = shown();
    EXPECT_PIXEL(cap, 10, 10, test::kTopLeft);
    // Client points plus 460 and 208 give remote ones: (498, 330) is (958, 538), just short of the
    // centre at (960, 540), and (501, 333) is (961, 541), just past it.
    EXPECT_PIXEL(cap, 498, 330, test::kTopLeft);  // remote (958, 538)
    EXPECT_PIXEL(cap, 501, 333, test::kBottomRight);
    EXPECT_PIXEL(cap, 990, 620, test::kBottomRight);

    // Stretch: the whole area below the toolbar.
    viewer.set_view_mode(ViewMode::Stretch);
    EXPECT_EQ(viewer.dest_rect(), (ViewRect{0, 32, 1000, 600}));
    cap = shown();
    EXPECT_PIXEL(cap, 500, 16, kToolbar);
    EXPECT_PIXEL(cap, 0, 32, test::kTopLeft);
    EXPECT_PIXEL(cap, 999, 32, test::kTopRight);
    EXPECT_PIXEL(cap, 0, 631, test::kBottomLeft);
    EXPECT_PIXEL(cap, 999, 631, test::kBottomRight);

    // Zoomed out around the centre of the shrunk picture.
    viewer.set_view_mode(ViewMode::Shrink);
    viewer.set_zoom(0.5);
    // Half of 1000 x 562.5 is 500 x 281 in whole pixels. Centred in the 1000 x 600 area this gives
    // x = 250 and y = 32 + (600 - 281) / 2 = 191, with the half pixel dropped.
    EXPECT_EQ(viewer.dest_rect(), (ViewRect{250, 191, 500, 281}));
    cap = shown();
    EXPECT_PIXEL(cap, 245, 300, kBlack);
    EXPECT_PIXEL(cap, 252, 193, test::kTopLeft);
    EXPECT_PIXEL(cap, 747, 469, test::kBottomRight);
    EXPECT_PIXEL(cap, 755, 300, kBlack);

    // The view mode is a setting; the zoom is not.
    config::AppConfig stored;
    ASSERT_TRUE(config::load_settings(stored));
    EXPECT_EQ(stored.ViewMode, ViewMode::Shrink);
    EXPECT_EQ(viewer.zoom(), 0.5);

    // A resize of the window lays the picture out again.
    viewer.set_zoom(1.0);
    set_client_size(640, 392);
    // 640 x 360 has the picture's own 16:9 shape at a third of its size, so it fills the area
    // below the toolbar with no black bands.
    EXPECT_EQ(viewer.dest_rect(), (ViewRect{0, 32, 640, 360}));

    // Without a picture only the toolbar and black remain.
    viewer.clear_picture();
    EXPECT_EQ(viewer.picture_size(), std::make_pair(0, 0));
    EXPECT_EQ(viewer.map_to_remote(320, 200), std::nullopt);
    cap = shown();
    EXPECT_PIXEL(cap, 320, 200, kBlack);
    EXPECT_PIXEL(cap, 112, 16, kToolbar);
}

// Pins how a client point becomes a remote pixel: subtract the picture's origin, scale by remote
// size over shown size, and drop the fraction. Points outside the shown picture give nullopt.
TEST_F(ViewerWindowTest, MapsClientPointsToRemotePixels) {
    open();
    EXPECT_EQ(viewer.map_to_remote(500, 300), std::nullopt);  // no picture yet
    viewer.present(test::quadrant_picture(1920, 1080));
    EXPECT_EQ(viewer.map_to_remote(0, 50), std::make_pair(0, 0));
    // x is 500 * 1920 / 1000 = 960; y is (331 - 50) * 1080 / 563 = 539.04, so 539.
    EXPECT_EQ(viewer.map_to_remote(500, 331), std::make_pair(960, 539));
    EXPECT_EQ(viewer.map_to_remote(999, 612), std::make_pair(1918, 1078));
    EXPECT_EQ(viewer.map_to_remote(500, 40), std::nullopt);
    EXPECT_EQ(viewer.map_to_remote(500, 613), std::nullopt);
}

TEST_F(ViewerWindowTest, IgnoresFramesWithoutPixelsOrWithRowsTooShort) {
    open();
    viewer.present(test::quadrant_picture(64, 32));
    media::DecodedFrame empty;
    viewer.present(empty);
    media::DecodedFrame torn = test::quadrant_picture(64, 32);
    // The frame still claims 32 rows of 256 bytes, 8192 in all, but now holds 4096. Reading it by
    // its stated size would run past the buffer.
    torn.pixels.resize(torn.pixels.size() / 2);
    viewer.present(torn);
    EXPECT_EQ(viewer.picture_size(), std::make_pair(64, 32));
    // A stride of 0 means tightly packed rows.
    media::DecodedFrame packed = test::quadrant_picture(80, 40);
    packed.stride = 0;
    viewer.present(packed);
    EXPECT_EQ(viewer.picture_size(), std::make_pair(80, 40));
    const auto cap = shown();
    const ViewRect d = viewer.dest_rect();
    EXPECT_PIXEL(cap, d.x + 5, d.y + 5, test::kTopLeft);
    EXPECT_PIXEL(cap, d.x + d.width - 5, d.y + d.height - 5, test::kBottomRight);
}

// Runs presents and size changes on a video thread against painting on the window's thread, with
// two picture sizes in turn so that a mix of the two would show.
TEST_F(ViewerWindowTest, PresentFromAnotherThreadWhilePainting) {
    open();
    std::atomic<bool> stop{false};
    std::thread video([&] {
        const media::DecodedFrame a = test::quadrant_picture(1280, 720);
        const media::DecodedFrame b = test::quadrant_picture(1920, 1080);
        for (int i = 0; i < 200 && !stop; ++i) {
            viewer.present(i % 2 ? a : b);
            viewer.resize_to_remote(i % 2 ? 1280 : 1920, i % 2 ? 720 : 1080);
            Sleep(1);
        }
    });
    pump_for(viewer, 600);
    stop = true;
    // Nothing pumps during the join, so present() and resize_to_remote() must not wait for the
    // window's thread, or this could hang.
    video.join();
    pump_for(viewer, 100);
    const auto size = viewer.picture_size();
    EXPECT_TRUE(size == std::make_pair(1280, 720) || size == std::make_pair(1920, 1080));
    const auto cap = shown();
    const ViewRect d = viewer.dest_rect();
    EXPECT_PIXEL(cap, d.x + 5, d.y + 5, test::kTopLeft);
}

TEST_F(ViewerWindowTest, ResizesToTheRemoteOnlyWhenItsSizeChangesAndTheUserHasNotMaximised) {
    open(800, 500);
    viewer.resize_to_remote(1024, 600);
    pump_for(viewer, 50);
    EXPECT_EQ(viewer.client_width(), 1024);
    EXPECT_EQ(viewer.client_height(), 600);
    // The user makes it smaller; frames of the same size leave it so.
    set_client_size(700, 450);
    // 1024 x 600 is the remote size already applied, so the call has to do nothing and the user's
    // width of 700 stays.
    viewer.resize_to_remote(1024, 600);
    pump_for(viewer, 50);
    EXPECT_EQ(viewer.client_width(), 700);
    // A new remote size while maximised leaves the maximised window alone.
    ShowWindow(hwnd, SW_MAXIMIZE);
    pump_for(viewer, 50);
    RECT before{};
    GetWindowRect(hwnd, &before);
    viewer.resize_to_remote(800, 600);
    pump_for(viewer, 50);
    RECT after{};
    GetWindowRect(hwnd, &after);
    EXPECT_TRUE(EqualRect(&before, &after));
    EXPECT_TRUE(IsZoomed(hwnd));
    // Never larger than the screen.
    ShowWindow(hwnd, SW_RESTORE);
    pump_for(viewer, 50);
    viewer.resize_to_remote(3840, 2160);
    pump_for(viewer, 50);
    GetWindowRect(hwnd, &after);
    EXPECT_LE(after.right - after.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_LE(after.bottom - after.top, GetSystemMetrics(SM_CYSCREEN));
}

// Goes through the modes and back, comparing with the style and place recorded first. Entering
// full screen has to remember both, and also whether the window was maximised.
TEST_F(ViewerWindowTest, FullScreenCoversTheMonitorAndRestoresTheWindow) {
    open();
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    const LONG_PTR ex_style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    RECT normal{};
    GetWindowRect(hwnd, &normal);

    viewer.enter_fullscreen(FullscreenMode::BorderlessTopmost);
    pump_for(viewer, 100);
    EXPECT_TRUE(viewer.fullscreen());
    const LONG_PTR fs_style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    EXPECT_TRUE(fs_style & WS_POPUP);
    EXPECT_FALSE(fs_style & WS_CAPTION);
    EXPECT_FALSE(fs_style & WS_THICKFRAME);
    EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT full{};
    GetWindowRect(hwnd, &full);
    EXPECT_EQ(full.left, 0);
    EXPECT_EQ(full.top, 0);
    EXPECT_EQ(full.right, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(full.bottom, GetSystemMetrics(SM_CYSCREEN));

    viewer.leave_fullscreen();
    pump_for(viewer, 100);
    EXPECT_FALSE(viewer.fullscreen());
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE), style);
    // The top-most bit is left out of this comparison and checked by itself below: it must be off
    // after leaving.
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & ~LONG_PTR{WS_EX_TOPMOST},
              ex_style & ~LONG_PTR{WS_EX_TOPMOST});
    EXPECT_FALSE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT back{};
    GetWindowRect(hwnd, &back);
    EXPECT_TRUE(EqualRect(&normal, &back));
    EXPECT_EQ(viewer.client_width(), 1000);
    EXPECT_EQ(viewer.client_height(), 632);

    // Borderless is not top-most; Maximised is a maximised window.
    viewer.enter_fullscreen(FullscreenMode::Borderless);
    pump_for(viewer, 100);
    EXPECT_TRUE(viewer.fullscreen());
    EXPECT_FALSE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // Called straight from borderless, with no leave_fullscreen() between. Maximised counts as an
    // ordinary window state, so fullscreen() is false and the caption is back.
    viewer.enter_fullscreen(FullscreenMode::Maximised);
    pump_for(viewer, 100);
    EXPECT_FALSE(viewer.fullscreen());
    EXPECT_TRUE(IsZoomed(hwnd));
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION, style & WS_CAPTION);

    // From a maximised window, as the viewer starts, and back to it.
    viewer.enter_fullscreen(FullscreenMode::BorderlessTopmost);
    pump_for(viewer, 100);
    GetWindowRect(hwnd, &full);
    EXPECT_EQ(full.right - full.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(full.bottom - full.top, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_FALSE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION);
    viewer.leave_fullscreen();
    pump_for(viewer, 100);
    // Back to maximised, not to the 1000 x 632 of the start: leaving returns to the state right
    // before entering.
    EXPECT_TRUE(IsZoomed(hwnd));
    EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION);
}

// The settings are changed before create_window() and nothing here calls enter_fullscreen(), so
// the viewer must act on them while opening. open() would not do, because it expects a maximised
// window and then resizes it.
TEST_F(ViewerWindowTest, StartsFullScreenWhenTheSettingsSaySo) {
    config::app_config().update([](config::AppConfig& c) {
        c.StartFullscreen = true;
        c.FullscreenMode = FullscreenMode::Borderless;
    });
    ASSERT_TRUE(viewer.create_window("KeluDesk Viewer", 1280, 720));
    hwnd = static_cast<HWND>(viewer.window_handle());
    pump_for(viewer, 100);
    EXPECT_TRUE(viewer.fullscreen());
    EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_POPUP);
    EXPECT_TRUE(IsWindowVisible(hwnd));
}

TEST_F(ViewerWindowTest, ClosingTheWindowEndsThePump) {
    open();
    EXPECT_TRUE(viewer.pump_messages());
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(pump_until(viewer, [&] { return !viewer.has_window(); }));
    EXPECT_FALSE(viewer.pump_messages());
    EXPECT_EQ(current_viewer(), nullptr);
    EXPECT_FALSE(IsWindow(hwnd));
    // A new window can be made after that, as the client does on its next session.
    ASSERT_TRUE(viewer.create_window("KeluDesk Viewer", 640, 480));
    EXPECT_EQ(current_viewer(), &viewer);
    viewer.destroy_window();
    EXPECT_EQ(current_viewer(), nullptr);
    EXPECT_FALSE(viewer.pump_messages());
    // The destroy's quit message does not close the next viewer of this thread.
    ViewerWindow next;
    // A quit message belongs to the thread and not to a window, so one left over from the destroy
    // above would be picked up by this viewer's pump.
    ASSERT_TRUE(next.create_window("KeluDesk Viewer", 640, 480));
    pump_for(next, 50);
    EXPECT_TRUE(next.pump_messages());
    EXPECT_TRUE(next.has_window());
}

// ---- Screenshots ----

std::string temp_folder(const char* name) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // Builds a path without creating the folder. The temporary path already ends in a backslash,
    // and the process id keeps runs at the same time apart.
    return platform::to_utf8(base) + name + std::to_string(GetCurrentProcessId());
}

// Decodes a PNG into BGRA with packed rows, the layout of the test frames, so the bytes can be
// compared directly. Each step needs the result of the one before, and the chain of || stops at
// the first failure.
bool read_png(const std::string& path, UINT& w, UINT& h, std::vector<std::uint8_t>& out) {
    using Microsoft::WRL::ComPtr;
    IWICImagingFactory* f = media::wic_factory();
    ComPtr<IWICBitmapDecoder> dec;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> conv;
    if (f == nullptr ||
        FAILED(f->CreateDecoderFromFilename(platform::to_wide(path).c_str(), nullptr, GENERIC_READ,
                                            WICDecodeMetadataCacheOnLoad, &dec)) ||
        FAILED(dec->GetFrame(0, &frame)) || FAILED(f->CreateFormatConverter(&conv)) ||
        FAILED(conv->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                nullptr, 0.0, WICBitmapPaletteTypeCustom)) ||
        FAILED(conv->GetSize(&w, &h))) {
        return false;
    }
    out.assign(std::size_t{w} * h * 4, 0);
    return SUCCEEDED(conv->CopyPixels(nullptr, w * 4, UINT(out.size()), out.data()));
}

// Deletes the files directly inside and then the folder. It does not go into subfolders, and a
// folder that still holds one stays. A missing folder is no error.
void remove_folder(const std::string& dir) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(platform::to_wide(dir + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring n = found.cFileName;
            if (n != L"." && n != L"..") {
                DeleteFileW((platform::to_wide(dir) + L"\\" + n).c_str());
            }
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(platform::to_wide(dir).c_str());
}

TEST_F(ViewerWindowTest, ScreenshotIsThePictureAtFullRemoteSize) {
    open();
    const std::string dir = temp_folder("kelu_viewer_shots_");
    std::string path;
    // Before the first frame there is nothing to save, and nothing is written.
    EXPECT_FALSE(viewer.save_screenshot(dir, &path));
    EXPECT_EQ(GetFileAttributesW(platform::to_wide(dir).c_str()), INVALID_FILE_ATTRIBUTES);

    media::DecodedFrame frame = test::quadrant_picture(1920, 1080);
    for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
        // Starting at 0, every fourth byte is blue. XOR with the pixel index modulo 7 changes it a
        // little, for example 40 ^ 1 = 41 at pixel 8, so neighbouring pixels differ and a shifted
        // or scaled copy no longer compares equal.
        frame.pixels[i] = static_cast<std::uint8_t>(frame.pixels[i] ^ (i / 4 % 7));
    }
    viewer.present(frame);
    viewer.set_view_mode(ViewMode::Stretch);
    viewer.set_zoom(0.5);  // what the window shows does not matter
    ASSERT_TRUE(viewer.save_screenshot(dir, &path));
    EXPECT_TRUE(std::regex_match(path, std::regex(R"(.*\\KeluDesk_20\d{6}_\d{6}(_\d+)?\.png)")))
        << path;
    UINT w = 0, h = 0;
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(read_png(path, w, h, back));
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);
    EXPECT_TRUE(back == frame.pixels);

    // Two saves at once give two files; the first is kept.
    std::string second;
    ASSERT_TRUE(viewer.save_screenshot(dir, &second));
    EXPECT_NE(second, path);
    ASSERT_TRUE(read_png(path, w, h, back));
    EXPECT_TRUE(back == frame.pixels);

    // An empty folder means the ScreenshotPath setting; with that empty too, nothing is saved.
    config::app_config().update([&](config::AppConfig& c) { c.ScreenshotPath = dir; });
    std::string third;
    ASSERT_TRUE(viewer.save_screenshot("", &third));
    EXPECT_EQ(third.substr(0, dir.size()), dir);
    config::app_config().update([](config::AppConfig& c) { c.ScreenshotPath.clear(); });
    EXPECT_FALSE(viewer.save_screenshot("", nullptr));

    // A folder that cannot be created: false and nothing left behind.
    EXPECT_FALSE(viewer.save_screenshot(dir + "\\missing\\deeper", nullptr));
    EXPECT_EQ(GetFileAttributesW(platform::to_wide(dir + "\\missing").c_str()),
              INVALID_FILE_ATTRIBUTES);
    remove_folder(dir);
}

}  // namespace
}  // namespace kelu::render
