// Real keyboard and mouse input into the viewer under Wine, the menus, shortcuts and switches,
// and the virtual keyboard.
#include <algorithm>

#include "settings/registry_test_support.h"
#include "settings/settings_store_win.h"
#include "render/viewer_test_support.h"
#include "support/desktop_window_win.h"

namespace kelu::render {
namespace {

using test::KeyEvent;
using test::MouseEvent;
using test::pump_for;
using test::pump_until;
using test::scan_of;
using test::send_key;

// Injects key strokes, clicks and wheel turns into a live viewer window and checks what its
// callbacks, menu marks and saved settings make of them. A test calls open() first, which sizes
// the window, shows a picture and wires the recorder; then it sends input, pumps the viewer so the
// messages are handled, and compares what rec gathered since its last clear. Sending and pumping
// share one thread, so nothing is recorded until a pump runs, and an open pop-up menu has to be
// closed from a second thread. Fixed points assume a client area of 1000 x 632.
class ViewerInputTest : public testing::Test {
protected:
    // The saved settings are wiped before the ones in memory are replaced, so neither can carry a
    // switch over from an earlier test.
    void SetUp() override {
        test::reset_program_registry();
        config::AppConfig cfg;
        cfg.KeyboardCapture = false;
        cfg.FastKeyRepeat = false;
        config::app_config().replace(cfg);
    }
    // The viewer goes first, while rec and the other things its callbacks use still exist. The
    // second window has no owner, so it must be destroyed by itself.
    void TearDown() override {
        viewer.destroy_window();
        if (other != nullptr) DestroyWindow(other);
    }

    // Settings are changed before the window exists, and the recorder is wired last, so a test
    // starts with the wanted switches and without events from the set-up.
    void open(bool capture, bool fast_repeat) {
        config::app_config().update([&](config::AppConfig& c) {
            c.KeyboardCapture = capture;
            c.FastKeyRepeat = fast_repeat;
        });
        ASSERT_TRUE(viewer.create_window("KeluDesk Viewer", 1280, 720));
        hwnd = static_cast<HWND>(viewer.window_handle());
        test::unmap_maximised(hwnd);
        pump_for(viewer, 30);
        test::place_plain(hwnd, 1000, 632);
        // Injected keys go to the focused window in the foreground; without these two calls the
        // key tests could record nothing.
        SetForegroundWindow(hwnd);
        SetFocus(hwnd);
        pump_for(viewer, 100);
        ASSERT_EQ(viewer.client_width(), 1000);
        ASSERT_EQ(viewer.client_height(), 632);
        // The picture goes into the 1000 x 600 area below the 32-pixel toolbar. Width limits the
        // scale: 1000 / 1920 gives a height of 562.5, rounded to 563, and (600 - 563) / 2 leaves
        // 18 black rows, so its top is at 32 + 18 = 50.
        viewer.present(test::quadrant_picture(1920, 1080));  // at (0, 50, 1000, 563)
        rec.wire(viewer);
        pump_for(viewer, 50);
        rec.clear();
    }

    // Presses and releases as given, for sequences that are no plain chord.
    void keys(std::initializer_list<std::pair<WORD, bool>> strokes) {
        for (const auto& [vk, down] : strokes) send_key(vk, down);
        pump_for(viewer, 120);
    }
    // A shortcut as a person types it (see desktop_input_win.h), then the viewer's turn.
    void chord(std::initializer_list<WORD> shortcut) {
        test::chord(shortcut);
        pump_for(viewer, 120);
    }
    void tap(WORD vk) {
        test::tap_key(vk);
        pump_for(viewer, 120);
    }

    // Moves the pointer to a client point; each call must use a new point (Wine skips a move to
    // where it believes the pointer already is).
    void move_to(int x, int y) {
        test::move_pointer_to_client(hwnd, x, y);
        pump_for(viewer, 60);
    }
    void button(DWORD flags) {
        test::send_mouse_button(flags);
        pump_for(viewer, 60);
    }

    // Picks the virtual-key events of one code, in order. Text events are left out because their
    // code is a character that can equal a virtual key: '!' is 0x21, which is also VK_PRIOR.
    std::vector<KeyEvent> key_downs_and_ups_of(unsigned short code) const {
        std::vector<KeyEvent> out;
        for (const auto& k : rec.keys) {
            if (k.code == code && !k.unicode) out.push_back(k);
        }
        return out;
    }

    // Reads the settings afresh into a local object, so it shows what was saved and not what
    // app_config() holds in memory.
    bool stored(bool config::AppConfig::*field) const {
        config::AppConfig c;
        config::load_settings(c);
        return c.*field;
    }

    HMENU actions_menu() const { return GetSubMenu(GetMenu(hwnd), 0); }
    bool checked(HMENU m, UINT id) const {
        return (GetMenuState(m, id, MF_BYCOMMAND) & MF_CHECKED) != 0;
    }

    ViewerWindow viewer;
    HWND hwnd = nullptr;
    HWND other = nullptr;
    test::Recorder rec;
};

// Pins the two forms a key can take. KeyEvent lists code, scan code, down, extended and unicode in
// that order: text carries the character with scan 0, other keys carry the virtual key with its
// scan code.
TEST_F(ViewerInputTest, TextTravelsAsUnicodeAndOtherKeysAsVirtualKeysWithScanCodes) {
    open(true, false);
    tap('A');
    EXPECT_EQ(rec.keys,
              (std::vector<KeyEvent>{{0x61, 0, true, false, true}, {0x61, 0, false, false, true}}));
    rec.clear();
    // Ctrl+C produces character 3: the keys themselves go, with their scan codes.
    chord({VK_CONTROL, 'C'});
    EXPECT_EQ(rec.keys,
              (std::vector<KeyEvent>{{VK_CONTROL, scan_of(VK_CONTROL), true, false, false},
                                     {'C', scan_of('C'), true, false, false},
                                     {'C', scan_of('C'), false, false, false},
                                     {VK_CONTROL, scan_of(VK_CONTROL), false, false, false}}));
    // If scan_of() gave 0, the comparison above would also hold for events without a scan code.
    EXPECT_NE(scan_of('C'), 0);
    rec.clear();
    // Enter, an arrow (extended) and F5 produce no text.
    tap(VK_RETURN);
    tap(VK_LEFT);
    EXPECT_EQ(rec.keys, (std::vector<KeyEvent>{{VK_RETURN, scan_of(VK_RETURN), true, false, false},
                                               {VK_RETURN, scan_of(VK_RETURN), false, false, false},
                                               {VK_LEFT, scan_of(VK_LEFT), true, true, false},
                                               {VK_LEFT, scan_of(VK_LEFT), false, true, false}}));
    rec.clear();
    // Shift+1 on a US layout is "!".
    chord({VK_SHIFT, '1'});
    // Shift goes out as a key of its own, yet the digit arrives already shifted: both its press
    // and its release carry '!', not '1'.
    EXPECT_EQ(rec.keys,
              (std::vector<KeyEvent>{{VK_SHIFT, scan_of(VK_SHIFT), true, false, false},
                                     {'!', 0, true, false, true},
                                     {'!', 0, false, false, true},
                                     {VK_SHIFT, scan_of(VK_SHIFT), false, false, false}}));
}

// Follows one held key through the viewer's own repeat: a press, the wait, repeats sent as further
// presses, then a single release. The later parts check cases where that repeat must not run.
TEST_F(ViewerInputTest, FastRepeatSendsItsOwnRepeatsAndOneRelease) {
    open(true, true);
    send_key(VK_RIGHT, true);
    // Taken before the viewer has pumped the press, so the time measured from here cannot be
    // shorter than the viewer's own wait.
    const auto pressed = std::chrono::steady_clock::now();
    pump_for(viewer, 100);
    // The local auto-repeat (a second press while down) is swallowed.
    send_key(VK_RIGHT, true);
    pump_for(viewer, 60);
    ASSERT_EQ(key_downs_and_ups_of(VK_RIGHT).size(), 1u);
    // Repeats come only after 280 ms and keep coming while the key is held.
    pump_until(
        viewer, [&] { return key_downs_and_ups_of(VK_RIGHT).size() >= 4; }, 3000);
    const auto elapsed = std::chrono::steady_clock::now() - pressed;
    EXPECT_GE(key_downs_and_ups_of(VK_RIGHT).size(), 4u);
    EXPECT_GE(elapsed, std::chrono::milliseconds(280));
    send_key(VK_RIGHT, false);
    pump_for(viewer, 150);
    const auto events = key_downs_and_ups_of(VK_RIGHT);
    // At least four presses were counted before the release, so the release makes five or more.
    // The loop stops one short of the end because the last event is that release.
    ASSERT_GE(events.size(), 5u);
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_TRUE(events[i].down) << i;
        EXPECT_TRUE(events[i].extended);
    }
    EXPECT_FALSE(events.back().down);
    // Nothing after the release.
    const std::size_t count = events.size();
    pump_for(viewer, 200);
    EXPECT_EQ(key_downs_and_ups_of(VK_RIGHT).size(), count);

    // Shift never uses the fast repeat: every local repeat is forwarded.
    rec.clear();
    // Three presses and one release give the 4 events. The 400 ms wait goes past the 280 ms delay,
    // so a fast repeat of Shift would add to them.
    keys({{VK_SHIFT, true}, {VK_SHIFT, true}, {VK_SHIFT, true}, {VK_SHIFT, false}});
    pump_for(viewer, 400);
    EXPECT_EQ(key_downs_and_ups_of(VK_SHIFT).size(), 4u);

    // Switching fast repeat off while a key repeats stops it at once.
    rec.clear();
    send_key(VK_DOWN, true);
    pump_until(
        viewer, [&] { return key_downs_and_ups_of(VK_DOWN).size() >= 2; }, 3000);
    chord({VK_CONTROL, VK_SHIFT, 'R'});
    EXPECT_FALSE(viewer.fast_key_repeat());
    EXPECT_FALSE(stored(&config::AppConfig::FastKeyRepeat));
    // Counted after the chord was handled: repeats up to the switch are allowed, further ones are
    // not.
    const std::size_t at_switch = key_downs_and_ups_of(VK_DOWN).size();
    pump_for(viewer, 300);
    EXPECT_EQ(key_downs_and_ups_of(VK_DOWN).size(), at_switch);
    send_key(VK_DOWN, false);
    pump_for(viewer, 60);
}

// A release that goes to another window never reaches the viewer, so it has to ask for a general
// release of keys when it loses the focus.
TEST_F(ViewerInputTest, LosingTheFocusReleasesTheKeys) {
    open(true, true);
    send_key(VK_UP, true);
    pump_for(viewer, 60);
    ASSERT_EQ(key_downs_and_ups_of(VK_UP).size(), 1u);
    other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                            200, nullptr, nullptr, nullptr, nullptr);
    SetForegroundWindow(other);
    SetActiveWindow(other);
    pump_for(viewer, 100);
    EXPECT_GE(rec.releases, 1);
    // The repeat stopped with it.
    const std::size_t n = key_downs_and_ups_of(VK_UP).size();
    pump_for(viewer, 400);
    EXPECT_EQ(key_downs_and_ups_of(VK_UP).size(), n);
    // The release goes to the other window; it is sent so that the injected key does not stay
    // down.
    send_key(VK_UP, false);
}

// MouseEvent lists x, y, button, down and wheel. Button -1 is a move or a wheel turn, 0 is left
// and 1 is right. Points are in the viewer's client area, not remote pixels. A press inside the
// picture starts a drag whose release is reported even when it happens outside the picture.
TEST_F(ViewerInputTest, MouseInsideThePictureIsForwardedAndADragEndsWhereverItEnds) {
    open(true, false);
    move_to(400, 45);  // black band above the picture
    move_to(400, 20);  // toolbar
    EXPECT_TRUE(rec.mice.empty());
    move_to(300, 200);
    EXPECT_EQ(rec.mice, (std::vector<MouseEvent>{{300, 200, -1, false, 0}}));
    rec.clear();
    button(MOUSEEVENTF_LEFTDOWN);
    // Capture keeps mouse messages coming once the pointer has left the window, which the second
    // drag below depends on.
    EXPECT_EQ(GetCapture(), hwnd);
    move_to(310, 15);  // into the toolbar band: not forwarded
    button(MOUSEEVENTF_LEFTUP);
    EXPECT_EQ(rec.mice, (std::vector<MouseEvent>{{300, 200, 0, true, 0}, {310, 15, 0, false, 0}}));
    EXPECT_EQ(GetCapture(), nullptr);
    rec.clear();
    // The same with the right button, released outside the window.
    move_to(320, 300);
    button(MOUSEEVENTF_RIGHTDOWN);
    move_to(1040, 300);
    button(MOUSEEVENTF_RIGHTUP);
    EXPECT_EQ(rec.mice,
              (std::vector<MouseEvent>{
                  {320, 300, -1, false, 0}, {320, 300, 1, true, 0}, {1040, 300, 1, false, 0}}));
    rec.clear();
    // The wheel inside the picture; Ctrl+wheel zooms instead.
    move_to(330, 310);
    test::send_wheel(120);
    pump_for(viewer, 60);
    EXPECT_EQ(rec.mice,
              (std::vector<MouseEvent>{{330, 310, -1, false, 0}, {330, 310, -1, false, 120}}));
    rec.clear();
    send_key(VK_CONTROL, true);
    test::send_wheel(-120);
    pump_for(viewer, 60);
    send_key(VK_CONTROL, false);
    pump_for(viewer, 60);
    EXPECT_DOUBLE_EQ(viewer.zoom(), 1.0 / 1.1);
    for (const auto& m : rec.mice) EXPECT_EQ(m.wheel, 0);
}

TEST_F(ViewerInputTest, ShiftRightClickOpensTheActionsMenuAndSendsNothing) {
    open(true, false);
    move_to(350, 250);
    rec.clear();
    send_key(VK_SHIFT, true);
    pump_for(viewer, 30);
    // The press is pumped before a watcher exists, which works because the menu opens on the
    // release.
    button(MOUSEEVENTF_RIGHTDOWN);
    // Must be running before the pump that opens the menu: the menu keeps this thread in its own
    // message loop until the watcher sends Escape.
    test::MenuWatcher watcher;
    test::send_mouse_button(MOUSEEVENTF_RIGHTUP);
    pump_until(
        viewer, [&] { return watcher.seen.load(); }, 3000);
    watcher.join();
    send_key(VK_SHIFT, false);
    pump_for(viewer, 60);
    EXPECT_TRUE(watcher.seen);
    EXPECT_TRUE(rec.mice.empty()) << rec.mice.size();
    EXPECT_EQ(GetCapture(), nullptr);
}

// Posts the command ids directly instead of walking the menus. For a switch it compares the live
// value, the menu mark and the saved setting, as the three could get out of step.
TEST_F(ViewerInputTest, MenuCommandsFireActionsAndToggleSwitchesThatAreSaved) {
    open(false, false);
    for (UINT id : {5002u, 5003u, 5004u}) PostMessageW(hwnd, WM_COMMAND, id, 0);
    pump_for(viewer, 60);
    EXPECT_EQ(rec.actions,
              (std::vector<ViewerAction>{ViewerAction::CtrlAltDel, ViewerAction::TakeScreenshot,
                                         ViewerAction::LockRemote}));
    // Pins the numbers behind the names, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(ViewerAction::CtrlAltDel), 1);
    EXPECT_EQ(static_cast<int>(ViewerAction::TakeScreenshot), 2);
    EXPECT_EQ(static_cast<int>(ViewerAction::LockRemote), 3);

    HMENU m = actions_menu();
    EXPECT_FALSE(checked(m, 5009));
    PostMessageW(hwnd, WM_COMMAND, 5009, 0);
    pump_for(viewer, 60);
    EXPECT_TRUE(viewer.keyboard_capture());
    EXPECT_TRUE(checked(m, 5009));
    EXPECT_TRUE(stored(&config::AppConfig::KeyboardCapture));
    EXPECT_EQ(GetFocus(), hwnd);

    PostMessageW(hwnd, WM_COMMAND, 5011, 0);
    pump_for(viewer, 60);
    EXPECT_TRUE(viewer.fast_key_repeat());
    EXPECT_TRUE(checked(m, 5011));
    EXPECT_TRUE(stored(&config::AppConfig::FastKeyRepeat));

    PostMessageW(hwnd, WM_COMMAND, 5010, 0);
    pump_for(viewer, 100);
    HWND k = static_cast<HWND>(viewer.keyboard_window());
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(checked(m, 5010));
    // Closed by its own close button: the check clears.
    PostMessageW(k, WM_CLOSE, 0, 0);
    pump_for(viewer, 100);
    EXPECT_FALSE(IsWindow(k));
    EXPECT_EQ(viewer.keyboard_window(), nullptr);
    viewer.refresh_action_checks();
    EXPECT_FALSE(checked(m, 5010));

    // Display commands: view modes saved; full screen on and off.
    const std::pair<UINT, config::ViewMode> modes[] = {{5101, config::ViewMode::Original},
                                                       {5103, config::ViewMode::Stretch},
                                                       {5102, config::ViewMode::Shrink}};
    // Ids 5101 to 5103 are Original, Shrink and Stretch, so the table is not in id order; it ends
    // on Shrink.
    for (const auto& [id, mode] : modes) {
        PostMessageW(hwnd, WM_COMMAND, id, 0);
        pump_for(viewer, 60);
        config::AppConfig c;
        config::load_settings(c);
        EXPECT_EQ(c.ViewMode, mode) << id;
    }
    PostMessageW(hwnd, WM_COMMAND, 5100, 0);
    pump_for(viewer, 100);
    EXPECT_TRUE(viewer.fullscreen());
    PostMessageW(hwnd, WM_COMMAND, 5100, 0);
    pump_for(viewer, 100);
    EXPECT_FALSE(viewer.fullscreen());
}

TEST_F(ViewerInputTest, TheDisplayButtonOpensTheDisplayMenuWithTheModeChecked) {
    open(false, false);
    viewer.set_view_mode(config::ViewMode::Stretch);
    // Written by the watcher's thread and read after join(). Both are declared before the watcher,
    // so they outlive its thread even if the test ends early.
    UINT states[3] = {};
    wchar_t first[64] = {};
    test::MenuWatcher watcher([&](HWND menu_window) {
        // The pop-up window is asked for its menu handle while it is open. The viewer's thread
        // answers this message from inside the menu's own loop.
        HMENU m = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
        GetMenuStringW(m, 0, first, 64, MF_BYPOSITION);
        for (int i = 0; i < 3; ++i) states[i] = GetMenuState(m, 5101 + i, MF_BYCOMMAND);
    });
    move_to(160, 16);
    button(MOUSEEVENTF_LEFTDOWN);
    test::send_mouse_button(MOUSEEVENTF_LEFTUP);
    pump_until(
        viewer, [&] { return watcher.seen.load(); }, 3000);
    watcher.join();
    EXPECT_TRUE(watcher.seen);
    EXPECT_STREQ(first, L"Fullscreen mode");
    EXPECT_FALSE(states[0] & MF_CHECKED);  // Original
    EXPECT_FALSE(states[1] & MF_CHECKED);  // Shrink
    EXPECT_TRUE(states[2] & MF_CHECKED);   // Stretch
    EXPECT_TRUE(rec.mice.empty());

    // The zoom buttons.
    move_to(viewer.client_width() - 20, 14);
    button(MOUSEEVENTF_LEFTDOWN);
    button(MOUSEEVENTF_LEFTUP);
    // With a client width of 1000 the zoom-in button is hit at x = 980 and the zoom-out button
    // below at x = 944: 1.0 becomes 1.1 and then 1.0 again.
    EXPECT_DOUBLE_EQ(viewer.zoom(), 1.1);
    move_to(viewer.client_width() - 56, 15);
    button(MOUSEEVENTF_LEFTDOWN);
    button(MOUSEEVENTF_LEFTUP);
    EXPECT_DOUBLE_EQ(viewer.zoom(), 1.0);
}

TEST_F(ViewerInputTest, ShortcutsWithKeyboardCaptureOff) {
    open(false, false);
    chord({VK_CONTROL, VK_MENU, VK_END});
    EXPECT_EQ(rec.actions, (std::vector<ViewerAction>{ViewerAction::CtrlAltDel}));
    EXPECT_TRUE(key_downs_and_ups_of(VK_END).empty());
    rec.clear();
    keys({{VK_CONTROL, true},
          {VK_SHIFT, true},
          {'P', true},
          {'P', false},
          {'L', true},
          {'L', false}});
    keys({{VK_SHIFT, false}, {VK_CONTROL, false}});
    EXPECT_EQ(rec.actions,
              (std::vector<ViewerAction>{ViewerAction::TakeScreenshot, ViewerAction::LockRemote}));
    EXPECT_TRUE(key_downs_and_ups_of('P').empty());
    EXPECT_TRUE(key_downs_and_ups_of('L').empty());

    // F11 goes round the three modes.
    for (const config::ViewMode expected :
         {config::ViewMode::Original, config::ViewMode::Stretch, config::ViewMode::Shrink}) {
        tap(VK_F11);
        EXPECT_EQ(config::app_config().read([](const config::AppConfig& c) { return c.ViewMode; }),
                  expected);
    }
    // Ctrl+2 original, Ctrl+3 stretch, Ctrl+1 shrink; Ctrl+plus/minus zoom, Ctrl+0 resets.
    send_key(VK_CONTROL, true);
    tap('2');
    // Original is centred at full size, so the origin is negative: (1000 - 1920) / 2 = -460 across
    // and 32 + (600 - 1080) / 2 = -208 down.
    EXPECT_EQ(viewer.dest_rect(), (ViewRect{-460, -208, 1920, 1080}));
    tap('3');
    EXPECT_EQ(viewer.dest_rect(), (ViewRect{0, 32, 1000, 600}));
    tap('1');
    EXPECT_EQ(viewer.dest_rect(), (ViewRect{0, 50, 1000, 563}));
    tap(VK_OEM_PLUS);
    tap(VK_ADD);
    EXPECT_DOUBLE_EQ(viewer.zoom(), 1.1 * 1.1);
    tap(VK_OEM_MINUS);
    EXPECT_DOUBLE_EQ(viewer.zoom(), 1.1 * 1.1 / 1.1);
    tap('0');
    keys({{VK_CONTROL, false}});
    EXPECT_EQ(viewer.zoom(), 1.0);
    for (WORD vk : {WORD{VK_F11}, WORD{'0'}, WORD{'1'}, WORD{'2'}, WORD{'3'}, WORD{VK_OEM_PLUS}}) {
        EXPECT_TRUE(key_downs_and_ups_of(vk).empty()) << vk;
    }

    // Ctrl+V pastes instead of sending V.
    rec.clear();
    chord({VK_CONTROL, 'V'});
    EXPECT_EQ(rec.pastes, 1);
    EXPECT_TRUE(key_downs_and_ups_of('V').empty());

    // Ctrl+Shift+K switches capture on and it is saved.
    chord({VK_CONTROL, VK_SHIFT, 'K'});
    EXPECT_TRUE(viewer.keyboard_capture());
    EXPECT_TRUE(stored(&config::AppConfig::KeyboardCapture));
}

// The counterpart of the test before: P with Ctrl and Shift, and F11, now reach the remote side
// and must not act locally as well.
TEST_F(ViewerInputTest, WithKeyboardCaptureOnShortcutsTravelAsKeys) {
    open(true, false);
    chord({VK_CONTROL, VK_SHIFT, 'P'});
    EXPECT_TRUE(rec.actions.empty());
    EXPECT_EQ(key_downs_and_ups_of('P'),
              (std::vector<KeyEvent>{{'P', scan_of('P'), true, false, false},
                                     {'P', scan_of('P'), false, false, false}}));
    rec.clear();
    tap(VK_F11);
    EXPECT_EQ(key_downs_and_ups_of(VK_F11).size(), 2u);
    EXPECT_EQ(config::app_config().read([](const config::AppConfig& c) { return c.ViewMode; }),
              config::ViewMode::Shrink);
    // Ctrl+V still pastes; Ctrl+Shift+K still switches capture off.
    rec.clear();
    chord({VK_CONTROL, 'V'});
    EXPECT_EQ(rec.pastes, 1);
    EXPECT_TRUE(key_downs_and_ups_of('V').empty());
    chord({VK_CONTROL, VK_SHIFT, 'K'});
    EXPECT_FALSE(viewer.keyboard_capture());
    EXPECT_FALSE(stored(&config::AppConfig::KeyboardCapture));
    EXPECT_FALSE(checked(actions_menu(), 5009));
}

// Clicks the on-screen keys with the real mouse. A modifier button is a latch: one click sends its
// press, the next its release, and ordinary keys clicked in between are sent as a press and a
// release.
TEST_F(ViewerInputTest, VirtualKeyboardButtonsSendKeysAndLatchModifiers) {
    open(false, false);
    chord({VK_CONTROL, VK_SHIFT, 'B'});
    HWND k = static_cast<HWND>(viewer.keyboard_window());
    ASSERT_NE(k, nullptr);
    // The keyboard window took the focus, so the shortcut's modifiers were released.
    EXPECT_GE(rec.releases, 1);
    rec.clear();
    wchar_t cls[64] = {};
    GetClassNameW(k, cls, 64);
    EXPECT_STREQ(cls, L"KeluVirtualKeyboard");
    wchar_t title[64] = {};
    GetWindowTextW(k, title, 64);
    EXPECT_STREQ(title, L"KeluDesk - Virtual Keyboard");
    EXPECT_EQ(GetWindow(k, GW_OWNER), hwnd);
    EXPECT_TRUE(GetWindowLongPtrW(k, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    RECT outer{};
    GetWindowRect(k, &outer);
    EXPECT_EQ(outer.right - outer.left, 820);
    EXPECT_EQ(outer.bottom - outer.top, 360);
    int buttons = 0;
    // Counts the direct children; 71 is as many as there are ids from 1000 to 1070, the first and
    // last of the labels below.
    for (HWND c = GetWindow(k, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) ++buttons;
    EXPECT_EQ(buttons, 71);
    test::save_for_review(k, "virtual_keyboard");
    const std::pair<int, const wchar_t*> labels[] = {
        {1000, L"Esc"}, {1012, L"F12"}, {1026, L"Back"},  {1043, L"L"},
        {1053, L"Win"}, {1061, L"Del"}, {1069, L"Right"}, {1070, L"Reset"}};
    for (const auto& [id, label] : labels) {
        wchar_t text[16] = {};
        GetWindowTextW(GetDlgItem(k, id), text, 16);
        EXPECT_STREQ(text, label) << id;
    }

    auto click = [&](int id) {
        HWND b = GetDlgItem(k, id);
        RECT r{};
        GetWindowRect(b, &r);
        // Takes the values 1, 2, 0 in turn and lives on between calls, so two clicks in a row on
        // one button still land on different pixels.
        static int nudge = 0;  // a new pointer position every time
        nudge = (nudge + 1) % 3;
        test::move_pointer_to_screen((r.left + r.right) / 2 + nudge, (r.top + r.bottom) / 2);
        pump_for(viewer, 40);
        test::send_mouse_button(MOUSEEVENTF_LEFTDOWN);
        pump_for(viewer, 40);
        test::send_mouse_button(MOUSEEVENTF_LEFTUP);
        pump_for(viewer, 80);
    };
    const unsigned short lwin = VK_LWIN;
    click(1053);  // Win
    // The first click switched capture on and saved it.
    EXPECT_TRUE(viewer.keyboard_capture());
    EXPECT_TRUE(stored(&config::AppConfig::KeyboardCapture));
    click(1043);  // L
    click(1053);  // Win
    const std::vector<KeyEvent> expected = {{lwin, scan_of(lwin), true, false, false},
                                            {'L', scan_of('L'), true, false, false},
                                            {'L', scan_of('L'), false, false, false},
                                            {lwin, scan_of(lwin), false, false, false}};
    EXPECT_EQ(rec.keys, expected);
    rec.clear();
    click(1061);  // Del: extended
    click(1026);  // Back: not extended
    EXPECT_EQ(rec.keys, (std::vector<KeyEvent>{{VK_DELETE, scan_of(VK_DELETE), true, true, false},
                                               {VK_DELETE, scan_of(VK_DELETE), false, true, false},
                                               {VK_BACK, scan_of(VK_BACK), true, false, false},
                                               {VK_BACK, scan_of(VK_BACK), false, false, false}}));
    rec.clear();
    // Left Shift then right Shift share one latch.
    click(1047);
    click(1051);
    // The second click lifts the shared latch, and the event names the button clicked: a release
    // of right Shift follows a press of left Shift.
    EXPECT_EQ(rec.keys,
              (std::vector<KeyEvent>{{VK_LSHIFT, scan_of(VK_LSHIFT), true, false, false},
                                     {VK_RSHIFT, scan_of(VK_RSHIFT), false, false, false}}));
    rec.clear();
    // Reset after latching Ctrl and Alt asks the client to release everything and clears the
    // latches: the next Ctrl is a press again.
    click(1052);
    click(1054);
    const int releases = rec.releases;
    click(1070);
    EXPECT_GT(rec.releases, releases);
    rec.keys.clear();
    click(1052);
    EXPECT_EQ(rec.keys,
              (std::vector<KeyEvent>{{VK_LCONTROL, scan_of(VK_LCONTROL), true, false, false}}));
    // Right Ctrl is an extended key.
    rec.keys.clear();
    click(1059);
    // The left Ctrl click before left the shared latch down, so this click is a release.
    EXPECT_EQ(rec.keys,
              (std::vector<KeyEvent>{{VK_RCONTROL, scan_of(VK_RCONTROL), false, true, false}}));

    // Toggling again closes it.
    viewer.toggle_virtual_keyboard();
    // Checked without a pump in between: the window must be gone when the toggle returns.
    EXPECT_FALSE(IsWindow(k));
    EXPECT_EQ(viewer.keyboard_window(), nullptr);
}

// In full screen the window has no caption, so the viewer draws its own buttons while the pointer
// is near the top edge. The close button's red at one pixel stands for the whole strip.
TEST_F(ViewerInputTest, CaptionButtonsAppearAtTheTopEdgeInFullScreen) {
    open(false, false);
    viewer.enter_fullscreen(config::FullscreenMode::Borderless);
    pump_for(viewer, 100);
    ASSERT_TRUE(viewer.fullscreen());
    const int W = viewer.client_width();
    auto close_shown = [&] {
        UpdateWindow(hwnd);
        pump_for(viewer, 60);
        return test::capture_client(hwnd).at(W - 30, 8) == RGB(180, 52, 52);
    };
    // The pointer goes from y = 40 to 3 to 20 and back to 40: hidden, shown, kept, hidden. The
    // growing offset from W / 2 keeps the points distinct.
    move_to(W / 2, 40);
    EXPECT_FALSE(close_shown());
    move_to(W / 2 + 1, 3);
    EXPECT_TRUE(close_shown());
    move_to(W / 2 + 2, 20);
    EXPECT_TRUE(close_shown());
    test::save_for_review(hwnd, "viewer_fullscreen_caption");
    move_to(W / 2 + 3, 40);
    EXPECT_FALSE(close_shown());
    // The restore button leaves full screen.
    move_to(W / 2 + 4, 2);
    move_to(W - 60, 16);
    button(MOUSEEVENTF_LEFTDOWN);
    button(MOUSEEVENTF_LEFTUP);
    EXPECT_FALSE(viewer.fullscreen());
    EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION);
    // In full screen again, the close button closes the viewer.
    viewer.enter_fullscreen(config::FullscreenMode::Borderless);
    pump_for(viewer, 100);
    // W is still the width measured in the first full screen, which the second one has again.
    move_to(W / 2 + 5, 1);
    move_to(W - 24, 17);
    button(MOUSEEVENTF_LEFTDOWN);
    button(MOUSEEVENTF_LEFTUP);
    EXPECT_TRUE(pump_until(viewer, [&] { return !viewer.has_window(); }));
}

}  // namespace
}  // namespace kelu::render
