// The sessions screen as a real window under Wine: controls found by id, typed into and pressed,
// message boxes answered, and the registry read back afterwards.
#include "ui/sessions_screen_win.h"

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "platform/executable_path.h"
#include "session/connection_status_board.h"
#include "session/console_banner.h"
#include "secure/handshake_text.h"
#include "settings/device_key_win.h"
#include "settings/known_devices_win.h"
#include "settings/recent_sessions.h"
#include "settings/registry_test_support.h"
#include "settings/secret_text_win.h"
#include "settings/settings_store_win.h"
#include "support/desktop_input_win.h"
#include "ui/password_prompt_win.h"
#include "window_test_support.h"

namespace kelu::ui {
namespace {

using test::answer_message_box;
using test::click_at;
using test::click_screen;
using test::kCurrentKey;
using test::press;
using test::read_dword;
using test::read_text;
using test::send_wheel;
using test::type_keys;
using test::type_text;
using test::wait_until;

const std::string kLrm = "\u200E";
const std::wstring kCaption = L"KeluDesk";

// Stands in for the program's runner on the screen's worker thread and behaves like it: it
// clears its stop flag when it starts, then runs until asked to stop (or ends at once).
struct TestRunner {
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    std::atomic<int> running{0};
    std::atomic<int> stop_requests{0};
    std::atomic<bool> ends_by_itself{false};
    std::mutex mutex;  // guards started_with
    std::vector<config::AppConfig> started_with;

    SessionRunnerHooks hooks() {
        return {[this](config::AppConfig settings) {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        started_with.push_back(std::move(settings));
                    }
                    ++running;
                    ++runs;
                    int result = 1;
                    if (!ends_by_itself) {
                        stop.exchange(false);
                        for (int i = 0; i < 3000 && !stop.load(); ++i) Sleep(5);
                        result = stop.load() ? 0 : 2;
                    }
                    --running;
                    return result;
                },
                [this] {
                    ++stop_requests;
                    return stop.exchange(true);
                }};
    }
    config::AppConfig last_started() {
        std::lock_guard<std::mutex> lock(mutex);
        return started_with.empty() ? config::AppConfig{} : started_with.back();
    }
};

// One run of the screen on a GUI thread of its own, with settings loaded from the registry as
// the program loads them.
class ScreenRun {
public:
    explicit ScreenRun(TestRunner& runner) : hooks_(runner.hooks()) {
        config::load_settings(config_);
        result_ = std::async(std::launch::async, [this] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            const int result = run_sessions_screen(&config_, hooks_);
            CoUninitialize();
            return result;
        });
        wait_until([this] {
            window_ = FindWindowW(kSessionsWindowClass, nullptr);
            return window_ && IsWindowVisible(window_);
        });
    }
    ~ScreenRun() {
        if (result_.valid()) close();
    }
    HWND window() const { return window_; }
    HWND control(int id) const { return test::find_descendant(window_, id); }
    std::string text(int id) const { return test::text_of(control(id)); }
    void type(int id, const std::string& text) const { type_text(control(id), text); }
    void click(int id) const { press(control(id)); }
    // A click whose command shows a message box: answers it and returns its text.
    std::optional<std::string> click_and_answer(int id) const {
        click(id);
        return answer_message_box(kCaption, window_);
    }
    void select_quality(int index) const {
        HWND list = control(kQualityListId);
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        // What the list tells its parent when a person picks an item.
        SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(kQualityListId, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(list));
    }
    // Closes the window the way its close box does; the run's result, or nullopt on a hang.
    std::optional<int> close() {
        if (IsWindow(window_)) PostMessageW(window_, WM_CLOSE, 0, 0);
        return finish();
    }
    std::optional<int> finish() {
        if (result_.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            return std::nullopt;
        }
        return result_.get();
    }

private:
    config::AppConfig config_;
    SessionRunnerHooks hooks_;
    HWND window_ = nullptr;
    std::future<int> result_;
};

class SessionsScreenTest : public test::ProgramRegistryTest {
protected:
    void SetUp() override {
        ProgramRegistryTest::SetUp();
        // Firewall rules count as added for this executable, so connect asks for no elevation.
        test::write_dword(kCurrentKey, L"FirewallDone", 1);
        test::write_text(kCurrentKey, L"FirewallExePath", platform::executable_path_wide());
        // Current settings as a save leaves them, so opening the screen writes nothing.
        ASSERT_TRUE(config::save_settings(config::AppConfig{}));
    }
    TestRunner runner;
};

std::string digits_of(const std::string& display) {
    std::string digits;
    for (char c : display) {
        if (c >= '0' && c <= '9') digits += c;
    }
    return digits;
}

TEST_F(SessionsScreenTest, OpensWithANewIdAndAWorkerAndSaveStoresTheIdAndRestartsIt) {
    ScreenRun screen(runner);
    ASSERT_NE(screen.window(), nullptr);
    wchar_t title[64] = {};
    GetWindowTextW(screen.window(), title, 64);
    EXPECT_STREQ(title, L"KeluDesk — KeluWare");
    EXPECT_TRUE(GetWindowLongW(screen.window(), GWL_EXSTYLE) & WS_EX_LAYOUTRTL);

    const std::string shown = screen.text(kOwnIdDisplayId);
    EXPECT_TRUE(std::regex_match(shown, std::regex(kLrm + "[1-9][0-9]{2} [0-9]{3} [0-9]{3}")))
        << shown;
    ASSERT_TRUE(wait_until([&] { return runner.running == 1; }));
    EXPECT_EQ(runner.last_started().KeluId, digits_of(shown));
    EXPECT_EQ(read_text(kCurrentKey, L"KeluId").value_or(L""), L"");  // in memory until saved

    EXPECT_EQ(screen.click_and_answer(kSaveButtonId), "تم الحفظ.");
    EXPECT_EQ(platform::to_utf8(read_text(kCurrentKey, L"KeluId").value_or(L"")), digits_of(shown));
    EXPECT_EQ(runner.runs, 2);  // the running worker was restarted
    EXPECT_GE(runner.stop_requests, 1);
    EXPECT_TRUE(wait_until([&] { return runner.running == 1; }));

    EXPECT_EQ(screen.close(), 0);
    EXPECT_EQ(runner.running, 0);  // stopped and joined before the screen returned
    EXPECT_EQ(runner.runs, 2);
}

// A save the registry refuses is never reported as saved: the person is told what failed.
TEST_F(SessionsScreenTest, ARefusedSaveShowsWhatFailedInsteadOfSaved) {
    ScreenRun screen(runner);
    ASSERT_TRUE(wait_until([&] { return runner.running == 1; }));
    {
        test::ReadOnlyKey locked(kCurrentKey);
        ASSERT_TRUE(locked.ok());
        const std::string shown = screen.click_and_answer(kSaveButtonId).value_or("");
        EXPECT_EQ(shown.rfind("تعذّر حفظ الإعدادات في السجل.\n", 0), 0u) << shown;
        EXPECT_NE(shown.find("opening the settings key failed with error 5"), std::string::npos)
            << shown;
    }
    EXPECT_EQ(read_text(kCurrentKey, L"KeluId").value_or(L""), L"");
    EXPECT_EQ(screen.click_and_answer(kSaveButtonId), "تم الحفظ.");  // writable again
    EXPECT_EQ(screen.close(), 0);
}

TEST_F(SessionsScreenTest, ShowsTheFingerprintAndForgetsTheRemoteHostsPinnedKey) {
    crypto::Key key{};
    key.fill(7);
    ASSERT_TRUE(config::write_pin(config::PinStore::KnownHosts, "123456789", key));
    ScreenRun screen(runner);
    const config::DeviceKeyLoad own = config::load_or_create_device_key();
    ASSERT_TRUE(own.key.has_value());
    const std::string shown = screen.text(kFingerprintDisplayId);
    EXPECT_NE(shown.find(secure::fingerprint_text(own.key->public_key)), std::string::npos)
        << shown;

    screen.type(kRemoteIdBoxId, "123 456 789");
    EXPECT_EQ(
        screen.click_and_answer(kForgetDeviceButtonId).value_or("").rfind("Forgot the key of ", 0),
        0u);
    EXPECT_EQ(config::read_pin(config::PinStore::KnownHosts, "123456789").state,
              config::PinLookup::State::None);
    // Nothing left to forget, and an ID that is not one is not looked up.
    EXPECT_EQ(
        screen.click_and_answer(kForgetDeviceButtonId).value_or("").rfind("No key is pinned", 0),
        0u);
    SetWindowTextW(screen.control(kRemoteIdBoxId), L"12");
    EXPECT_EQ(screen.click_and_answer(kForgetDeviceButtonId),
              "Enter the nine-digit ID of the device to forget.");
    EXPECT_EQ(screen.close(), 0);
}

TEST_F(SessionsScreenTest, SaveStartsNoWorkerWhenNoneRunsAndConnectStartsOne) {
    runner.ends_by_itself = true;
    ScreenRun screen(runner);
    ASSERT_TRUE(wait_until([&] { return runner.runs == 1 && runner.running == 0; }));
    EXPECT_EQ(screen.click_and_answer(kSaveButtonId), "تم الحفظ.");
    Sleep(200);
    EXPECT_EQ(runner.runs, 1);

    screen.type(kRemoteIdBoxId, "123 456 789");
    screen.click(kConnectButtonId);
    EXPECT_TRUE(wait_until([&] { return runner.runs == 2; }));
    EXPECT_EQ(screen.close(), 0);
}

TEST_F(SessionsScreenTest, ConnectSavesAndPublishesTheRemoteIdAndRestartsTheWorker) {
    ScreenRun screen(runner);
    ASSERT_TRUE(wait_until([&] { return runner.running == 1; }));
    screen.type(kRemoteIdBoxId, "987-654-321");
    screen.click(kConnectButtonId);
    ASSERT_TRUE(wait_until([&] { return runner.runs == 2 && runner.running == 1; }));
    EXPECT_GE(runner.stop_requests, 1);
    EXPECT_TRUE(wait_until(
        [] { return read_text(kCurrentKey, L"RemoteKeluId").value_or(L"") == L"987654321"; }));
    EXPECT_EQ(config::app_config().snapshot().RemoteKeluId, "987654321");
    EXPECT_EQ(runner.last_started().RemoteKeluId, "987654321");
    EXPECT_EQ(screen.close(), 0);
    EXPECT_EQ(runner.running, 0);
}

// Whether the control has the keyboard focus of its window's thread.
bool has_focus(HWND control) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    return GetGUIThreadInfo(GetWindowThreadProcessId(control, nullptr), &info) &&
           info.hwndFocus == control;
}
// Clicks into a box until it has the focus, as a person clicks again when the first click did
// not take (a loaded machine may drop one).
bool click_into(HWND box) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        click_at(box);
        if (wait_until([&] { return has_focus(box); }, std::chrono::seconds(5))) return true;
    }
    return false;
}

// Real input: a click into the remote-ID box, digits typed on the keyboard, a click on connect.
TEST_F(SessionsScreenTest, TypedIdAndClickedConnectAsAPersonWould) {
    ScreenRun screen(runner);
    ASSERT_TRUE(wait_until([&] { return runner.running == 1; }));
    HWND box = screen.control(kRemoteIdBoxId);
    // The keys go where the focus is: the click has put it into the box first.
    ASSERT_TRUE(click_into(box));
    type_keys(L"555666777");
    ASSERT_TRUE(wait_until([&] { return digits_of(screen.text(kRemoteIdBoxId)) == "555666777"; }));
    click_at(screen.control(kConnectButtonId));
    EXPECT_TRUE(wait_until(
        [] { return read_text(kCurrentKey, L"RemoteKeluId").value_or(L"") == L"555666777"; }));
    EXPECT_TRUE(wait_until([&] { return runner.runs == 2; }));
    EXPECT_EQ(screen.close(), 0);
}

TEST_F(SessionsScreenTest, QualityPresetsAreStored) {
    struct Case {
        int index;
        DWORD preset, max_width, jpeg_quality, frame_ms;
    };
    for (const Case& c :
         {Case{2, 0, 0, 95, 25}, Case{0, 2, 1280, 62, 16}, Case{1, 1, 1280, 68, 22}}) {
        test::write_dword(kCurrentKey, L"ScreenFrameEnabled", 1);
        ScreenRun screen(runner);
        screen.select_quality(c.index);
        EXPECT_EQ(screen.click_and_answer(kSaveButtonId), "تم الحفظ.");
        EXPECT_EQ(screen.close(), 0);
        EXPECT_EQ(read_dword(kCurrentKey, L"QualityPreset"), c.preset) << c.index;
        EXPECT_EQ(read_dword(kCurrentKey, L"MaxWidth"), c.max_width) << c.index;
        EXPECT_EQ(read_dword(kCurrentKey, L"JpegQuality"), c.jpeg_quality) << c.index;
        EXPECT_EQ(read_dword(kCurrentKey, L"FrameMs"), c.frame_ms) << c.index;
        if (c.preset == 2) {
            EXPECT_EQ(read_dword(kCurrentKey, L"ScreenFrameEnabled"), 0u);
        }
        // The next opening shows the stored preset.
        ScreenRun again(runner);
        EXPECT_EQ(SendMessageW(again.control(kQualityListId), CB_GETCURSEL, 0, 0), c.index);
    }
}

TEST_F(SessionsScreenTest, EmptyConnectionPasswordBoxKeepsTheStoredPassword) {
    config::AppConfig stored;
    stored.RemoteAccessPassword = "stored secret";
    ASSERT_TRUE(config::save_settings(stored));
    {
        ScreenRun screen(runner);
        EXPECT_EQ(SendMessageW(screen.control(kConnectionPasswordBoxId), EM_GETPASSWORDCHAR, 0, 0),
                  0x2022);
        screen.type(kConnectionPasswordBoxId, "");
        EXPECT_EQ(screen.click_and_answer(kSaveButtonId), "تم الحفظ.");
    }
    config::AppConfig loaded;
    config::load_settings(loaded);
    EXPECT_EQ(loaded.RemoteAccessPassword, "stored secret");
}

TEST_F(SessionsScreenTest, RelayAndPortBoxes) {
    ScreenRun screen(runner);
    screen.type(kRelayAddressBoxId, "10.1.2.3:7000");
    screen.type(kRelayUdpPortBoxId, "51000");
    screen.type(kLocalPortBoxId, "6000");
    EXPECT_EQ(screen.click_and_answer(kSaveButtonId), "تم الحفظ.");
    EXPECT_EQ(read_text(kCurrentKey, L"RelayServerHost"), L"10.1.2.3");
    EXPECT_EQ(read_text(kCurrentKey, L"RelayHost"), L"10.1.2.3:51000");
    EXPECT_EQ(read_dword(kCurrentKey, L"RelayUdpPort"), 51000u);
    EXPECT_EQ(read_dword(kCurrentKey, L"Port"), 6000u);

    for (const char* unusable : {"0", "70000"}) {
        screen.type(kRelayUdpPortBoxId, unusable);
        screen.type(kLocalPortBoxId, unusable);
        EXPECT_EQ(screen.click_and_answer(kSaveButtonId), "تم الحفظ.");
        EXPECT_EQ(read_dword(kCurrentKey, L"RelayUdpPort"), 51000u) << unusable;
        EXPECT_EQ(read_text(kCurrentKey, L"RelayHost"), L"10.1.2.3:51000") << unusable;
        EXPECT_EQ(read_dword(kCurrentKey, L"Port"), 6000u) << unusable;
    }
    EXPECT_EQ(screen.close(), 0);
}

TEST_F(SessionsScreenTest, FilePortFollowsTheUdpPort) {
    test::write_text(kCurrentKey, L"RelayHost", L"10.1.2.3:50400");
    test::write_dword(kCurrentKey, L"RelayFilePort", 0);
    {
        ScreenRun screen(runner);
        screen.type(kRelayUdpPortBoxId, "50400");
        EXPECT_EQ(screen.click_and_answer(kSaveButtonId), "تم الحفظ.");
    }
    EXPECT_EQ(read_dword(kCurrentKey, L"RelayFilePort"), 50402u);
}

TEST_F(SessionsScreenTest, UseRelayEnablesTheRelayBoxes) {
    ScreenRun screen(runner);
    const bool on =
        SendMessageW(screen.control(kUseRelayCheckId), BM_GETCHECK, 0, 0) == BST_CHECKED;
    for (const bool expected : {!on, on}) {
        screen.click(kUseRelayCheckId);
        for (int id : {kRelayAddressBoxId, kRelayUdpPortBoxId, kRelaySignalingPortBoxId,
                       kRelayVideoPortBoxId}) {
            EXPECT_TRUE(wait_until([&] {
                return (IsWindowEnabled(screen.control(id)) != 0) == expected;
            })) << id;
        }
        EXPECT_TRUE(IsWindowEnabled(screen.control(kLocalPortBoxId)));
    }
}

TEST_F(SessionsScreenTest, SetAndRemoveTheUnattendedPassword) {
    ScreenRun screen(runner);
    HWND remove = screen.control(kRemovePasswordButtonId);
    EXPECT_FALSE(IsWindowEnabled(remove));

    screen.click(kSetPasswordButtonId);
    HWND prompt = nullptr;
    ASSERT_TRUE(wait_until(
        [&] { return (prompt = FindWindowW(L"KeluPasswordPrompt", nullptr)) != nullptr; }));
    EXPECT_TRUE(wait_until([&] { return !IsWindowEnabled(screen.window()); }));
    EXPECT_EQ(GetWindow(prompt, GW_OWNER), screen.window());
    type_text(test::find_descendant(prompt, kPasswordBoxId), "open sesame");
    type_text(test::find_descendant(prompt, kPasswordConfirmBoxId), "open sesame");
    press(test::find_descendant(prompt, kPasswordOkId));
    EXPECT_EQ(answer_message_box(kCaption, screen.window()), "تم حفظ كلمة السر.");
    EXPECT_TRUE(IsWindowEnabled(screen.window()));
    EXPECT_TRUE(IsWindow(screen.window()));  // the screen stays open
    const std::wstring stored = read_text(kCurrentKey, L"UnattendedPasswordHash").value_or(L"");
    EXPECT_EQ(stored.rfind(L"dpapi1:", 0), 0u) << platform::to_utf8(stored);
    const std::string hash = config::reveal_secret_text(platform::to_utf8(stored));
    EXPECT_EQ(hash.rfind("pbkdf2:", 0), 0u) << hash;
    EXPECT_EQ(hash.find("open sesame"), std::string::npos);
    // Salted with the device's ID, which is stored with it.
    EXPECT_EQ(platform::to_utf8(read_text(kCurrentKey, L"KeluId").value_or(L"")),
              digits_of(screen.text(kOwnIdDisplayId)));
    EXPECT_TRUE(IsWindowEnabled(remove));

    screen.click(kRemovePasswordButtonId);
    EXPECT_TRUE(wait_until(
        [] { return read_text(kCurrentKey, L"UnattendedPasswordHash").value_or(L"").empty(); }));
    EXPECT_TRUE(wait_until([&] { return !IsWindowEnabled(remove); }));
    EXPECT_EQ(screen.close(), 0);
}

TEST_F(SessionsScreenTest, CancelledPasswordPromptChangesNothing) {
    ScreenRun screen(runner);
    screen.click(kSetPasswordButtonId);
    HWND prompt = nullptr;
    ASSERT_TRUE(wait_until(
        [&] { return (prompt = FindWindowW(L"KeluPasswordPrompt", nullptr)) != nullptr; }));
    press(test::find_descendant(prompt, kPasswordCancelId));
    EXPECT_TRUE(wait_until([&] { return IsWindowEnabled(screen.window()) != FALSE; }));
    Sleep(100);
    EXPECT_EQ(test::find_message_box(kCaption), nullptr);
    EXPECT_EQ(read_text(kCurrentKey, L"UnattendedPasswordHash").value_or(L""), L"");
    EXPECT_EQ(screen.close(), 0);
}

TEST_F(SessionsScreenTest, RemovePasswordWhenNoneIsSetStillRewritesTheSettings) {
    ScreenRun screen(runner);
    ASSERT_TRUE(wait_until([&] { return runner.running == 1; }));
    test::delete_value(kCurrentKey, L"Port");
    // The button is disabled, so the command is sent as the button would send it.
    SendMessageW(screen.window(), WM_COMMAND, MAKEWPARAM(kRemovePasswordButtonId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(screen.control(kRemovePasswordButtonId)));
    EXPECT_EQ(read_dword(kCurrentKey, L"Port"), 50410u);
    EXPECT_FALSE(IsWindowEnabled(screen.control(kRemovePasswordButtonId)));
    EXPECT_EQ(screen.close(), 0);
}

TEST_F(SessionsScreenTest, CopyPutsTheIdOnTheClipboard) {
    test::write_text(kCurrentKey, L"KeluId", L"321654987");
    ScreenRun screen(runner);
    EXPECT_EQ(screen.text(kOwnIdDisplayId), kLrm + "321 654 987");
    EXPECT_EQ(screen.click_and_answer(kCopyButtonId), "تم نسخ رقم Kelu.");
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    std::wstring text;
    if (data) {
        text = static_cast<const wchar_t*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    EXPECT_EQ(platform::to_utf8(text), kLrm + "321 654 987");
}

TEST_F(SessionsScreenTest, RecentTilesShowStatusAndFillTheRemoteIdBox) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    test::write_text(kCurrentKey, L"RecentSessions",
                     L"111111111,222222222,333333333,444444444,555555555");
    test::write_text(kCurrentKey, L"RecentSessionStatus",
                     platform::to_wide(config::format_recent_status(
                         {{"111111111", true}, {"222222222", false}, {"444444444", false}})));
    test::write_text(kCurrentKey, L"RecentSessionSeen",
                     platform::to_wide(config::format_recent_seen({{"111111111", now - 5000},
                                                                   {"222222222", now - 59},
                                                                   {"333333333", now - 300},
                                                                   {"444444444", now - 601}})));
    ScreenRun screen(runner);
    const char* expected[] = {"111 111 111\n● متصل", "222 222 222\n◍ قبل 1 د",
                              "333 333 333\n◍ قبل 5 د", "444 444 444\n○ غير متصل"};
    for (int i = 0; i < 4; ++i) {
        HWND tile = screen.control(kFirstTileId + i);
        EXPECT_TRUE(IsWindowVisible(tile)) << i;
        EXPECT_EQ(test::text_of(tile), kLrm + expected[i]) << i;
    }
    screen.click(kFirstTileId + 2);
    EXPECT_TRUE(wait_until([&] { return screen.text(kRemoteIdBoxId) == kLrm + "333 333 333"; }));
    EXPECT_EQ(screen.close(), 0);

    // Fewer entries: the rest stay hidden.
    test::write_text(kCurrentKey, L"RecentSessions", L"111111111");
    ScreenRun fewer(runner);
    EXPECT_TRUE(IsWindowVisible(fewer.control(kFirstTileId)));
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(IsWindowVisible(fewer.control(kFirstTileId + i))) << i;
}

TEST_F(SessionsScreenTest, CancelClosesAndStopsTheWorker) {
    ScreenRun screen(runner);
    ASSERT_TRUE(wait_until([&] { return runner.running == 1; }));
    screen.click(kCancelButtonId);
    EXPECT_EQ(screen.finish(), 0);
    EXPECT_EQ(runner.running, 0);
    EXPECT_GE(runner.stop_requests, 1);
    EXPECT_EQ(FindWindowW(kSessionsWindowClass, nullptr), nullptr);
}

// Colour of one pixel of the screen, as 0xRRGGBB.
COLORREF screen_pixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    const COLORREF c = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    return c;
}
bool near_colour(COLORREF actual, COLORREF expected, int tolerance) {
    for (int shift : {0, 8, 16}) {
        const int a = (actual >> shift) & 0xFF, e = (expected >> shift) & 0xFF;
        if (std::abs(a - e) > tolerance) return false;
    }
    return true;
}

TEST_F(SessionsScreenTest, HeaderAndPanelArePaintedWhereTheyBelong) {
    ScreenRun screen(runner);
    SetWindowPos(screen.window(), HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE);
    RedrawWindow(screen.window(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(300);
    WINDOWINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetWindowInfo(screen.window(), &info));
    const RECT client = info.rcClient;  // screen coordinates, not mirrored
    const int width = client.right - client.left;
    EXPECT_EQ(width, 500);
    EXPECT_EQ(client.bottom - client.top, 720);
    // The window is mirrored: a logical x is seen at width - 1 - x.
    const auto at = [&](int logical_x, int y) {
        return screen_pixel(client.left + width - 1 - logical_x, client.top + y);
    };
    struct Probe {
        const char* what;
        int x, y;
        COLORREF colour;  // COLORREF (0x00BBGGRR)
        int tolerance;
    };
    const Probe probes[] = {
        {"gradient top", 200, 0, 0x301C08, 3},
        {"gradient bottom", 200, 99, 0x18110C, 3},
        {"logo", width - 52 + 12, 42, 0xAAD400, 0},
        {"panel margin", 19, 300, 0x2C1E16, 0},
        {"panel", 24 + 200, 108 + 3, 0x2C1E16, 0},
        {"window below the panel", 250, 710, 0x18110C, 0},
    };
    for (const Probe& p : probes) {
        const COLORREF c = at(p.x, p.y);
        EXPECT_TRUE(near_colour(c, p.colour, p.tolerance))
            << p.what << ": " << std::hex << c << " expected " << p.colour;
    }
    // The logo sits at the visual left, the title right beside it.
    EXPECT_TRUE(near_colour(screen_pixel(client.left + 51 + 12, client.top + 42), 0xAAD400, 0));
}

// The client's connection status (published from the runner's thread) shows on the line beside
// the bottom buttons as it changes, in the window's palette, and goes when the session ends.
TEST_F(SessionsScreenTest, StatusLineShowsTheConnectionStatusAsItChanges) {
    ScreenRun screen(runner);
    const HWND line = screen.control(kStatusLineId);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(IsWindowVisible(line));
    EXPECT_EQ(screen.text(kStatusLineId), "");
    const std::string not_online = "Device 123 456 789 is not online.";
    std::thread([&] {
        session::publish_connection_status(
            "Connecting to 123 456 789 through relay.example.com\u2026");
        session::publish_connection_status(not_online);
    }).join();
    EXPECT_TRUE(wait_until([&] { return screen.text(kStatusLineId) == not_online; }))
        << screen.text(kStatusLineId);

    // Beside the buttons (the window is mirrored: on their left), fully inside the window.
    RECT status_rect, save_rect, client;
    GetWindowRect(line, &status_rect);
    GetWindowRect(screen.control(kSaveButtonId), &save_rect);
    GetClientRect(screen.window(), &client);
    EXPECT_LE(status_rect.right, save_rect.left);
    EXPECT_LT(status_rect.top, save_rect.bottom);
    EXPECT_GT(status_rect.bottom, save_rect.top);
    MapWindowPoints(nullptr, screen.window(), reinterpret_cast<POINT*>(&status_rect), 2);
    EXPECT_GE(std::min(status_rect.left, status_rect.right), 0);
    EXPECT_LE(std::max(status_rect.left, status_rect.right), client.right);
    EXPECT_LE(status_rect.bottom, client.bottom);

    // This device cannot take its own port: the line says so and the box for another port
    // has the cursor.
    const std::string taken = session::listen_failure_status(50410, true, "");
    std::thread([&] { session::publish_connection_status(taken); }).join();
    EXPECT_TRUE(wait_until([&] { return screen.text(kStatusLineId) == taken; }))
        << screen.text(kStatusLineId);
    EXPECT_TRUE(wait_until([&] { return has_focus(screen.control(kLocalPortBoxId)); }));

    session::publish_connection_status({});
    EXPECT_TRUE(wait_until([&] { return screen.text(kStatusLineId).empty(); }));
    EXPECT_EQ(screen.close(), 0);
    // A publish after the window has gone reaches nobody and harms nothing.
    session::publish_connection_status(not_online);
    session::publish_connection_status({});
}

// Where a control lies within the panel's client area (mirrored rectangles put in order).
RECT rect_in(HWND panel, HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, panel, reinterpret_cast<POINT*>(&r), 2);
    if (r.left > r.right) std::swap(r.left, r.right);
    return r;
}
bool within_client(HWND panel, HWND control) {
    RECT client, r = rect_in(panel, control);
    GetClientRect(panel, &client);
    return r.top >= 0 && r.bottom <= client.bottom && r.left >= 0 && r.right <= client.right;
}

// The relay settings and the recent tiles lie below the panel's visible height: the panel
// scrolls to them with the wheel and its scroll bar, and they work there like everywhere else.
TEST_F(SessionsScreenTest, PanelScrollsToTheRelaySettingsAndTheRecentTiles) {
    test::write_text(kCurrentKey, L"RecentSessions", L"111111111,222222222,333333333");
    test::write_dword(kCurrentKey, L"UseRelay", 1);
    ScreenRun screen(runner);
    SetWindowPos(screen.window(), HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE);
    const HWND relay_box = screen.control(kRelayAddressBoxId);
    const HWND remote_box = screen.control(kRemoteIdBoxId);
    const HWND tile = screen.control(kFirstTileId + 2);
    const HWND panel = GetParent(relay_box);
    const HWND bar = FindWindowExW(screen.window(), nullptr, L"ScrollBar", nullptr);
    ASSERT_NE(bar, nullptr);
    RECT client;
    GetClientRect(panel, &client);
    EXPECT_EQ(client.right, 452);  // the scroll bar takes nothing from the controls' width
    EXPECT_EQ(client.bottom, 536);
    EXPECT_FALSE(within_client(panel, relay_box));
    EXPECT_FALSE(within_client(panel, tile));

    // A person's wheel while the pointer and the focus are on an edit box.
    ASSERT_TRUE(click_into(remote_box));
    for (int i = 0; i < 10; ++i) send_wheel(-WHEEL_DELTA);
    ASSERT_TRUE(wait_until([&] { return within_client(panel, tile); }));
    Sleep(300);  // the last notches may still be on their way
    EXPECT_TRUE(within_client(panel, relay_box));
    EXPECT_FALSE(within_client(panel, remote_box));
    const int scrolled = GetScrollPos(bar, SB_CTL);
    EXPECT_EQ(rect_in(panel, relay_box).top, 616 - scrolled);
    EXPECT_EQ(rect_in(panel, tile).bottom, 820 + 70 - scrolled);
    // At the very bottom, the lowest tile ends just above the panel's edge.
    EXPECT_GE(client.bottom - rect_in(panel, tile).bottom, 0);
    EXPECT_LE(client.bottom - rect_in(panel, tile).bottom, 16);

    // The tile that scrolled in is drawn where it now is, in the palette's button colour.
    UpdateWindow(screen.window());
    Sleep(300);
    RECT on_screen;
    GetWindowRect(tile, &on_screen);
    EXPECT_TRUE(near_colour(
        screen_pixel((on_screen.left + on_screen.right) / 2, on_screen.bottom - 4), 0x4A3426, 0));

    // A click on the scroll bar's up arrow goes back one line.
    RECT arrow;
    GetWindowRect(bar, &arrow);
    click_screen((arrow.left + arrow.right) / 2, arrow.top + 6);
    EXPECT_TRUE(wait_until([&] { return GetScrollPos(bar, SB_CTL) < scrolled; }));
    EXPECT_EQ(rect_in(panel, relay_box).top, 616 - GetScrollPos(bar, SB_CTL));
    // To the top and to the bottom, as the scroll bar reports them to the window.
    const auto scroll = [&](int request) {
        SendMessageW(screen.window(), WM_VSCROLL, MAKEWPARAM(request, 0),
                     reinterpret_cast<LPARAM>(bar));
    };
    scroll(SB_TOP);
    EXPECT_EQ(rect_in(panel, remote_box).top, 142);
    EXPECT_FALSE(within_client(panel, relay_box));
    scroll(SB_BOTTOM);
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), scrolled);
    ASSERT_TRUE(within_client(panel, relay_box));

    // Typed into where it now is, and saved.
    ASSERT_TRUE(click_into(relay_box));
    SendMessageW(relay_box, EM_SETSEL, 0, -1);
    type_keys(L"10.9.8.7");
    ASSERT_TRUE(wait_until([&] { return screen.text(kRelayAddressBoxId) == "10.9.8.7"; }));
    EXPECT_EQ(screen.click_and_answer(kSaveButtonId), "تم الحفظ.");
    EXPECT_EQ(read_text(kCurrentKey, L"RelayServerHost"), L"10.9.8.7");
    EXPECT_EQ(
        platform::to_utf8(read_text(kCurrentKey, L"RelayHost").value_or(L"")).rfind("10.9.8.7:", 0),
        0u);
    EXPECT_EQ(screen.close(), 0);
}

// The window's texts are Arabic: some installed font must carry Arabic glyphs, or they would
// show as empty boxes.
TEST(SessionsScreenFonts, AFontCoversArabic) {
    LOGFONTW wanted{};
    wanted.lfCharSet = ARABIC_CHARSET;
    HDC dc = GetDC(nullptr);
    int families = 0;
    EnumFontFamiliesExW(
        dc, &wanted,
        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM count) -> int {
            ++*reinterpret_cast<int*>(count);
            return 1;
        },
        reinterpret_cast<LPARAM>(&families), 0);
    ReleaseDC(nullptr, dc);
    EXPECT_GT(families, 0);
}

}  // namespace
}  // namespace kelu::ui
