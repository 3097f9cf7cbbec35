#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "log/log.h"
#include "platform/version.h"
#include "platform/wide_text_win.h"
#include "protocol/device_id.h"
#include "secure/handshake_text.h"
#include "session/connection_status_board.h"
#include "settings/device_key_win.h"
#include "settings/known_devices_win.h"
#include "settings/recent_sessions_win.h"
#include "settings/settings_store_win.h"
#include "settings/unattended_password_win.h"
#include "system/firewall_win.h"
#include "ui/password_prompt_win.h"
#include "ui/sessions_form.h"
#include "ui/sessions_screen_win.h"

namespace kelu::ui {
namespace {

// Colours are COLORREF values (0x00BBGGRR).
constexpr COLORREF kWindowColour = 0x18110C;
constexpr COLORREF kPanelColour = 0x2C1E16;
constexpr COLORREF kEditColour = 0x4A3426;
constexpr COLORREF kTextColour = 0xF5EDE8;
constexpr COLORREF kAccentColour = 0xAAD400;
constexpr COLORREF kVersionColour = 0xA48E82;
constexpr COLORREF kWarningColour = 0x00B2FF;
constexpr COLORREF kStatusColours[] = {0x787878, 0x5CC418, 0x00B2FF, 0x4F43E8};
// Push buttons are drawn in the palette too: the connect button in the accent colour, the
// others as raised panels.
constexpr COLORREF kAccentPressedColour = 0x8CB000;
constexpr COLORREF kButtonColour = 0x4A3426;
constexpr COLORREF kButtonPressedColour = 0x5E4535;
constexpr COLORREF kButtonBorderColour = 0x6E5646;
constexpr COLORREF kDisabledFillColour = 0x33241A;
constexpr COLORREF kDisabledTextColour = 0x7A685C;

constexpr int kPanelX = 24, kPanelY = 108, kPanelWidth = 452, kPanelHeight = 536;
// The panel's controls reach below its visible height (the relay settings and the recent
// tiles), so its content scrolls, with a scroll bar of its own in the margin beside it.
// One line of the scroll bar, and the room kept under the lowest control.
constexpr int kScrollLine = 20;
constexpr int kPanelBottomRoom = 8;
// The layout is drawn for a client area of this size.
constexpr int kClientWidth = 500, kClientHeight = 720;

constexpr const wchar_t* kCaption = L"KeluDesk";
// Posted by the client's status publisher (from the runner thread): the status line changed.
constexpr UINT kStatusChangedMessage = WM_APP + 1;

struct SessionsScreen {
    config::AppConfig* config = nullptr;
    const SessionRunnerHooks* runner = nullptr;
    int result = 0;

    HWND window = nullptr;
    HWND panel = nullptr;
    std::array<HWND, 4> tiles{};
    std::array<HWND, 4> dots{};
    std::array<TileStatus, 4> tile_status{};
    HWND status_line = nullptr;

    HBRUSH window_brush = nullptr;
    HBRUSH panel_brush = nullptr;
    HBRUSH edit_brush = nullptr;
    HFONT body_font = nullptr;
    HFONT large_font = nullptr;
    HFONT id_font = nullptr;
    HFONT small_font = nullptr;
    HFONT heading_font = nullptr;
    HFONT logo_font = nullptr;

    WNDPROC panel_previous = nullptr;
    HWND scroll_bar = nullptr;
    int scroll_pos = 0;  // how far the panel's content is scrolled up, in pixels
    int wheel_rest = 0;  // wheel movement not yet turned into whole notches

    // The runner worker. runner_active is set here when a worker starts and cleared by the
    // worker when its runner returns; both sides change it by exchange.
    std::thread worker;
    std::atomic<bool> runner_active{false};
};

HFONT make_font(int height, int weight, const wchar_t* face) {
    return CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, face);
}

std::string text_of(HWND control) {
    const int length = GetWindowTextLengthW(control);
    if (length <= 0) return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), length + 1)));
    return platform::to_utf8(text);
}

void set_text(HWND control, std::string_view utf8) {
    SetWindowTextW(control, platform::to_wide(utf8).c_str());
}

bool checked(HWND control) { return SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED; }
void set_checked(HWND control, bool on) {
    SendMessageW(control, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void show_message(const SessionsScreen& s, const wchar_t* text, const wchar_t* caption, UINT icon) {
    MessageBoxW(s.window, text, caption, icon | MB_OK);
}

HWND item(const SessionsScreen& s, int id) { return GetDlgItem(s.panel, id); }

// ---- Runner worker -------------------------------------------------------------------------

// Waits for a running worker to stop and joins it. The stop request is repeated while waiting:
// a runner that clears its stop flag while starting up would otherwise miss it. Messages sent
// from other threads (the host side minimising this window or owning a prompt by it) are
// served meanwhile, so they cannot deadlock against the join.
void stop_worker(SessionsScreen& s) {
    if (!s.worker.joinable()) return;
    if (s.worker.get_id() == std::this_thread::get_id()) return;  // never join itself
    while (s.runner_active.load()) {
        if (s.runner->request_stop) s.runner->request_stop();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_SENDMESSAGE);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    s.worker.join();
}

void start_worker(SessionsScreen& s) {
    if (!s.config || !s.runner || !s.runner->run) return;
    if (s.runner_active.load()) return;
    // A worker whose runner ended by itself is still held: release it first.
    if (s.worker.joinable() && s.worker.get_id() != std::this_thread::get_id()) s.worker.join();
    config::AppConfig copy = *s.config;
    s.runner_active.exchange(true);
    try {
        s.worker = std::thread([&s, copy = std::move(copy)]() mutable {
            try {
                s.runner->run(std::move(copy));
            } catch (const std::exception& e) {
                log::log_message(log::LogLevel::Error, "ui",
                                 std::string("session runner failed: ") + e.what());
            }
            s.runner_active.exchange(false);
        });
    } catch (const std::system_error& e) {
        s.runner_active.exchange(false);
        log::log_message(log::LogLevel::Error, "ui",
                         std::string("cannot start the session worker: ") + e.what());
        show_message(s,
                     L"تعذّر بدء الجلسات: هذا الجهاز لا يستقبل اتصالات الآن.\n"
                     L"The session service could not be started.",
                     kCaption, MB_ICONERROR);
    }
}

void restart_worker(SessionsScreen& s) {
    stop_worker(s);
    start_worker(s);
}

// ---- Form ----------------------------------------------------------------------------------

void update_relay_enabling(const SessionsScreen& s) {
    const bool on = checked(item(s, kUseRelayCheckId));
    for (int id :
         {kRelayAddressBoxId, kRelayUdpPortBoxId, kRelaySignalingPortBoxId, kRelayVideoPortBoxId}) {
        EnableWindow(item(s, id), on);
    }
}

// Anyone who knows the ID gets in: automatic acceptance chosen, no unattended-access password.
bool open_access_chosen(const SessionsScreen& s) {
    return checked(item(s, kFirstPolicyRadioId + 2)) && s.config &&
           s.config->UnattendedPasswordHash.empty();
}

void refresh_open_access_note(const SessionsScreen& s) {
    InvalidateRect(item(s, kOpenAccessNoteId), nullptr, TRUE);
}

void refresh_policy_controls(const SessionsScreen& s) {
    if (!s.config) return;
    for (int i = 0; i < 3; ++i) {
        set_checked(item(s, kFirstPolicyRadioId + i), s.config->InteractiveAccess == i);
    }
    EnableWindow(item(s, kRemovePasswordButtonId), !s.config->UnattendedPasswordHash.empty());
    refresh_open_access_note(s);
}

void refresh_quality_list(const SessionsScreen& s) {
    if (!s.config) return;
    SendMessageW(item(s, kQualityListId), CB_SETCURSEL,
                 static_cast<WPARAM>(quality_index_for_preset(s.config->QualityPreset)), 0);
}

void fill_relay_controls(const SessionsScreen& s, const SessionsForm& form) {
    set_text(item(s, kRelayAddressBoxId), form.relay_host);
    set_text(item(s, kRelayUdpPortBoxId), form.relay_udp_port);
    set_text(item(s, kRelaySignalingPortBoxId), form.relay_signaling_port);
    set_text(item(s, kRelayVideoPortBoxId), form.relay_video_port);
    set_text(item(s, kLocalPortBoxId), form.local_port);
    set_checked(item(s, kDirectLanCheckId), form.direct_lan);
    set_checked(item(s, kUseRelayCheckId), form.use_relay);
    update_relay_enabling(s);
}

void refresh_recent_tiles(SessionsScreen& s) {
    const std::vector<std::string> list = config::load_recent_sessions();
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    for (size_t i = 0; i < s.tiles.size(); ++i) {
        if (i < list.size()) {
            const std::string& id = list[i];
            const TileText tile = recent_tile_text(id, config::recent_session_online(id),
                                                   config::recent_session_last_seen(id), now);
            s.tile_status[i] = tile.status;
            set_text(s.tiles[i], tile.text);
            ShowWindow(s.dots[i], SW_SHOW);
            InvalidateRect(s.dots[i], nullptr, TRUE);
            ShowWindow(s.tiles[i], SW_SHOW);
        } else {
            s.tile_status[i] = TileStatus::hidden;
            ShowWindow(s.tiles[i], SW_HIDE);
            ShowWindow(s.dots[i], SW_HIDE);
        }
    }
}

// What people compare to know they reach this device: its key's fingerprint, or why there is
// none to show.
std::wstring fingerprint_line() {
    const config::DeviceKeyLoad device = config::load_or_create_device_key();
    if (!device.key) {
        return L"بصمة الجهاز: " + platform::to_wide(config::device_key_error_text(device.error));
    }
    // Left-to-right mark: the hex groups keep their order inside the right-to-left line.
    return L"بصمة الجهاز: \u200E" +
           platform::to_wide(secure::fingerprint_text(device.key->public_key));
}

void fill_form(SessionsScreen& s) {
    if (!s.config) return;
    config::AppConfig& c = *s.config;
    prepare_settings_for_screen(c);
    const SessionsForm form = form_from_settings(c);
    fill_relay_controls(s, form);
    set_text(item(s, kRemoteIdBoxId), form.remote_id);
    set_text(item(s, kConnectionPasswordBoxId), form.connection_password);
    refresh_policy_controls(s);
    refresh_quality_list(s);
    set_text(item(s, kOwnIdDisplayId), id_display_text(c.KeluId));
    SetWindowTextW(item(s, kFingerprintDisplayId), fingerprint_line().c_str());
    refresh_recent_tiles(s);
}

void collect(SessionsScreen& s) {
    if (!s.config) return;
    SessionsForm form;
    form.policy = checked(item(s, kFirstPolicyRadioId + 1))   ? 1
                  : checked(item(s, kFirstPolicyRadioId + 2)) ? 2
                                                              : 0;
    form.remote_id = text_of(item(s, kRemoteIdBoxId));
    form.use_relay = checked(item(s, kUseRelayCheckId));
    form.direct_lan = checked(item(s, kDirectLanCheckId));
    form.relay_host = text_of(item(s, kRelayAddressBoxId));
    form.relay_udp_port = text_of(item(s, kRelayUdpPortBoxId));
    form.relay_signaling_port = text_of(item(s, kRelaySignalingPortBoxId));
    form.relay_video_port = text_of(item(s, kRelayVideoPortBoxId));
    form.local_port = text_of(item(s, kLocalPortBoxId));
    form.quality_index =
        static_cast<int>(SendMessageW(item(s, kQualityListId), CB_GETCURSEL, 0, 0));
    form.connection_password = text_of(item(s, kConnectionPasswordBoxId));
    collect_form(form, *s.config);
}

// ---- Commands ------------------------------------------------------------------------------

// The settings stay in effect in memory when the registry refuses them, but the user is told
// that they will not last (never "saved" for a save that failed).
bool save_or_warn(const SessionsScreen& s, const config::AppConfig& settings) {
    const config::SaveResult saved = config::save_settings(settings);
    if (saved) return true;
    show_message(
        s,
        (L"تعذّر حفظ الإعدادات في السجل.\n" + platform::to_wide(config::save_failure_text(saved)))
            .c_str(),
        kCaption, MB_ICONERROR);
    return false;
}

void on_save(SessionsScreen& s) {
    if (!s.config) return;
    collect(s);
    const bool saved = save_or_warn(s, *s.config);
    if (s.runner_active.load()) restart_worker(s);
    if (saved) show_message(s, L"تم الحفظ.", kCaption, MB_ICONINFORMATION);
}

void on_connect(SessionsScreen& s) {
    if (!s.config) return;
    collect(s);
    save_or_warn(s, *s.config);
    config::app_config().replace(*s.config);
    // Without the rules only direct LAN sessions may be blocked; the runner offers them again.
    static_cast<void>(system::ensure_firewall_rules(s.window, false));
    stop_worker(s);
    start_worker(s);
    const std::string remote = protocol::normalize_device_id(s.config->RemoteKeluId);
    if (!remote.empty()) {
        const config::AppConfig published = config::app_config().update([&](config::AppConfig& c) {
            c.RemoteKeluId = remote;
            return c;
        });
        save_or_warn(s, published);
    }
}

bool copy_to_clipboard(HWND owner, const std::wstring& text) {
    if (!OpenClipboard(owner)) return false;
    bool done = false;
    if (EmptyClipboard()) {
        const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
            if (void* target = GlobalLock(block)) {
                std::memcpy(target, text.c_str(), bytes);
                GlobalUnlock(block);
                done = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
            }
            if (!done) GlobalFree(block);  // the clipboard owns it only after a successful set
        }
    }
    CloseClipboard();
    return done;
}

void on_copy(SessionsScreen& s) {
    if (!s.config) return;
    if (copy_to_clipboard(s.window, platform::to_wide(id_display_text(s.config->KeluId)))) {
        show_message(s, L"تم نسخ رقم Kelu.", kCaption, MB_ICONINFORMATION);
    }
}

// Clears the pinned key of the host in the remote ID box, so the next connection pins the key
// that host presents then (after the host was reinstalled, for example).
void on_forget_device(SessionsScreen& s) {
    const std::string id = protocol::normalize_device_id(text_of(item(s, kRemoteIdBoxId)));
    if (id.size() != protocol::kDeviceIdDigits) {
        show_message(s, L"Enter the nine-digit ID of the device to forget.", kCaption,
                     MB_ICONWARNING);
        return;
    }
    const std::wstring shown = platform::to_wide(id_display_text(id));
    if (config::read_pin(config::PinStore::KnownHosts, id).state ==
        config::PinLookup::State::None) {
        show_message(s, (L"No key is pinned for " + shown + L"; nothing to forget.").c_str(),
                     kCaption, MB_ICONINFORMATION);
        return;
    }
    if (!config::forget_pin(config::PinStore::KnownHosts, id)) {
        show_message(s, (L"The pinned key of " + shown + L" could not be removed.").c_str(),
                     kCaption, MB_ICONERROR);
        return;
    }
    show_message(s,
                 (L"Forgot the key of " + shown +
                  L". The next connection to it will pin the key it presents then.")
                     .c_str(),
                 kCaption, MB_ICONINFORMATION);
}

void on_tile(SessionsScreen& s, int index) {
    const std::vector<std::string> list = config::load_recent_sessions();
    if (index >= 0 && static_cast<size_t>(index) < list.size()) {
        set_text(item(s, kRemoteIdBoxId), id_display_text(list[static_cast<size_t>(index)]));
    }
}

void on_set_password(SessionsScreen& s) {
    if (!s.config) return;
    std::string password;
    if (!prompt_unattended_password(s.window, password)) return;
    // The hash is salted with the process-wide device ID. Until a runner has published the
    // settings that ID may still be missing, and the password would be kept as a plain unsalted
    // digest: give it this screen's ID, which the save below stores.
    const std::string own_id = s.config->KeluId;
    config::app_config().update([&](config::AppConfig& c) {
        if (!protocol::is_valid_device_id(c.KeluId) ||
            protocol::normalize_device_id(c.KeluId) == own_id) {
            c.KeluId = own_id;
        }
    });
    const bool stored = config::set_unattended_password(password, *s.config);
    SecureZeroMemory(password.data(), password.size());
    if (stored) {
        refresh_policy_controls(s);
        if (save_or_warn(s, *s.config)) {
            show_message(s, L"تم حفظ كلمة السر.", kCaption, MB_ICONINFORMATION);
        }
    } else {
        show_message(s, L"Failed to save password.", L"Access", MB_ICONERROR);
    }
}

void on_remove_password(SessionsScreen& s) {
    if (!s.config) return;
    config::clear_unattended_password();
    s.config->UnattendedPasswordHash.clear();
    refresh_policy_controls(s);
    save_or_warn(s, *s.config);
}

bool on_command(SessionsScreen& s, int id, int code) {
    if (id == kQualityListId && code == CBN_SELCHANGE) {
        if (s.config) {
            const int index =
                static_cast<int>(SendMessageW(item(s, kQualityListId), CB_GETCURSEL, 0, 0));
            config::apply_quality_preset(*s.config, preset_for_quality_index(index));
        }
        return true;
    }
    if (code != 0) return false;
    switch (id) {
        case kSaveButtonId:
            on_save(s);
            return true;
        case kConnectButtonId:
            on_connect(s);
            return true;
        case kCancelButtonId:
            SendMessageW(s.window, WM_CLOSE, 0, 0);
            return true;
        case kCopyButtonId:
            on_copy(s);
            return true;
        case kForgetDeviceButtonId:
            on_forget_device(s);
            return true;
        case kUseRelayCheckId:
            update_relay_enabling(s);
            return true;
        case kFirstPolicyRadioId:
        case kFirstPolicyRadioId + 1:
        case kFirstPolicyRadioId + 2:
            refresh_open_access_note(s);
            return true;
        case kSetPasswordButtonId:
            on_set_password(s);
            return true;
        case kRemovePasswordButtonId:
            on_remove_password(s);
            return true;
        default:
            if (id >= kFirstTileId && id < kFirstTileId + 4) {
                on_tile(s, id - kFirstTileId);
                return true;
            }
            return false;
    }
}

// ---- Painting ------------------------------------------------------------------------------

void draw_button(const SessionsScreen& s, const DRAWITEMSTRUCT& d) {
    const HDC dc = d.hDC;
    RECT box = d.rcItem;
    const bool primary = d.CtlID == static_cast<UINT>(kConnectButtonId);
    const bool pressed = (d.itemState & ODS_SELECTED) != 0;
    const bool disabled = (d.itemState & ODS_DISABLED) != 0;
    // The corners outside the rounded face show what lies behind the button.
    const bool on_panel = GetParent(d.hwndItem) == s.panel;
    FillRect(dc, &box, on_panel ? s.panel_brush : s.window_brush);

    COLORREF fill = primary ? (pressed ? kAccentPressedColour : kAccentColour)
                            : (pressed ? kButtonPressedColour : kButtonColour);
    COLORREF border = primary ? fill : kButtonBorderColour;
    COLORREF text = primary ? kWindowColour : kTextColour;
    if (disabled) {
        fill = kDisabledFillColour;
        border = kDisabledFillColour;
        text = kDisabledTextColour;
    }
    HBRUSH brush = CreateSolidBrush(fill);
    HPEN pen = CreatePen(PS_SOLID, 1, border);
    HGDIOBJ old_brush = SelectObject(dc, brush);
    HGDIOBJ old_pen = SelectObject(dc, pen);
    RoundRect(dc, box.left, box.top, box.right, box.bottom, 8, 8);
    SelectObject(dc, old_brush);
    SelectObject(dc, old_pen);
    DeleteObject(brush);
    DeleteObject(pen);

    wchar_t label[256] = {};
    GetWindowTextW(d.hwndItem, label, 256);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(d.hwndItem, WM_GETFONT, 0, 0));
    HGDIOBJ old_font = SelectObject(dc, font ? font : s.body_font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, text);
    if (pressed) OffsetRect(&box, 0, 1);
    InflateRect(&box, -6, 0);
    if (GetWindowLongW(d.hwndItem, GWL_STYLE) & BS_MULTILINE) {
        // Centre the lines as a block.
        RECT measure = box;
        const int height =
            DrawTextW(dc, label, -1, &measure, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
        box.top += std::max(0, (static_cast<int>(box.bottom - box.top) - height) / 2);
        DrawTextW(dc, label, -1, &box, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    } else {
        DrawTextW(dc, label, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    SelectObject(dc, old_font);
}

void draw_line(HDC dc, const wchar_t* text, HFONT font, COLORREF colour, RECT box, UINT extra = 0) {
    SelectObject(dc, font);
    SetTextColor(dc, colour);
    DrawTextW(dc, text, -1, &box, DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX | extra);
}

void paint_header(const SessionsScreen& s, HDC dc) {
    RECT client;
    GetClientRect(s.window, &client);
    const int width = client.right, height = client.bottom;
    FillRect(dc, &client, s.window_brush);

    TRIVERTEX band[2] = {{0, 0, 0x0800, 0x1C00, 0x3000, 0},
                         {width, 100, 0x0C00, 0x1100, 0x1800, 0}};
    GRADIENT_RECT band_rect{0, 1};
    GradientFill(dc, band, 2, &band_rect, 1, GRADIENT_FILL_RECT_V);

    // Logo: a hexagon with the brand's initial.
    const int cx = width - 52, cy = 42, radius = 24;
    POINT corners[6];
    for (int i = 0; i < 6; ++i) {
        const double angle = (i * 60.0 - 30.0) * 3.14159265358979323846 / 180.0;
        corners[i].x = cx + static_cast<LONG>(std::lround(radius * std::cos(angle)));
        corners[i].y = cy + static_cast<LONG>(std::lround(radius * std::sin(angle)));
    }
    HPEN pen = CreatePen(PS_SOLID, 2, kAccentColour);
    HBRUSH fill = CreateSolidBrush(kAccentColour);
    HGDIOBJ old_pen = SelectObject(dc, pen);
    HGDIOBJ old_brush = SelectObject(dc, fill);
    Polygon(dc, corners, 6);
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(pen);
    DeleteObject(fill);

    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old_font = SelectObject(dc, s.logo_font);
    SetTextColor(dc, kWindowColour);
    RECT letter{cx - 24, 32, cx + 24, 54};
    DrawTextW(dc, L"K", 1, &letter, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);

    draw_line(dc, L"KeluDesk", s.large_font, kTextColour, RECT{24, 22, width - 90, 58});
    // Arabic first: read right to left, like every other text of the window.
    draw_line(dc, L"تحكم بعد فوري — Kelu Protocol", s.small_font, kAccentColour,
              RECT{24, 56, width - 90, 82}, DT_RTLREADING);
    const std::wstring version = L"v" + platform::to_wide(platform::kVersion) + L"  •  KeluWare";
    draw_line(dc, version.c_str(), s.small_font, kVersionColour, RECT{24, 82, width - 24, 104});
    SelectObject(dc, old_font);

    RECT panel_area{16, 104, width - 12, height - 68};
    FillRect(dc, &panel_area, s.panel_brush);
}

LRESULT colour_reply(SessionsScreen& s, UINT message, HDC dc, HWND control) {
    if (control == s.status_line && s.status_line) {
        // Below the panel, on the window's own background.
        SetTextColor(dc, kTextColour);
        SetBkColor(dc, kWindowColour);
        return reinterpret_cast<LRESULT>(s.window_brush);
    }
    for (size_t i = 0; i < s.dots.size(); ++i) {
        if (control == s.dots[i]) {
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, kStatusColours[static_cast<int>(s.tile_status[i])]);
            return reinterpret_cast<LRESULT>(s.panel_brush);
        }
    }
    if (control == item(s, kOpenAccessNoteId)) {
        SetTextColor(dc, open_access_chosen(s) ? kWarningColour : kVersionColour);
        SetBkColor(dc, kPanelColour);
        return reinterpret_cast<LRESULT>(s.panel_brush);
    }
    SetTextColor(dc, kTextColour);
    if (message == WM_CTLCOLOREDIT) {
        // Text cells in the colour of the box, so typed text sits on one even surface.
        SetBkColor(dc, kEditColour);
        return reinterpret_cast<LRESULT>(s.edit_brush);
    }
    SetBkColor(dc, kPanelColour);
    return reinterpret_cast<LRESULT>(s.panel_brush);
}

bool is_colour_message(UINT message) {
    return message == WM_CTLCOLORSTATIC || message == WM_CTLCOLOREDIT ||
           message == WM_CTLCOLORLISTBOX || message == WM_CTLCOLORBTN;
}

// ---- Panel scrolling -----------------------------------------------------------------------

// Sets the scroll range from the lowest control that is shown; called once the form is filled
// (the recent tiles are shown or hidden then) and before any scrolling.
void update_panel_scroll_range(SessionsScreen& s) {
    int bottom = 0;
    for (HWND child = GetWindow(s.panel, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE)) continue;
        RECT r;
        GetWindowRect(child, &r);
        POINT corner{r.left, r.bottom};
        ScreenToClient(s.panel, &corner);
        bottom = std::max(bottom, static_cast<int>(corner.y) + s.scroll_pos);
    }
    RECT client;
    GetClientRect(s.panel, &client);
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    info.nMax = bottom + kPanelBottomRoom - 1;
    info.nPage = static_cast<UINT>(client.bottom);
    SetScrollInfo(s.scroll_bar, SB_CTL, &info, TRUE);
}

// Scrolls the panel's content so that `pos` is at its top, within the range.
void scroll_panel_to(SessionsScreen& s, int pos) {
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE;
    if (!GetScrollInfo(s.scroll_bar, SB_CTL, &info)) return;
    const int last = std::max(0, info.nMax - static_cast<int>(info.nPage) + 1);
    pos = std::clamp(pos, 0, last);
    if (pos == s.scroll_pos) return;
    const int dy = s.scroll_pos - pos;
    s.scroll_pos = pos;
    info.fMask = SIF_POS;
    info.nPos = pos;
    SetScrollInfo(s.scroll_bar, SB_CTL, &info, TRUE);
    // The controls move with the content; then the whole panel is drawn afresh rather than
    // shifted, so nothing of the old position stays behind.
    ScrollWindowEx(s.panel, 0, dy, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN);
    RedrawWindow(s.panel, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void on_panel_vscroll(SessionsScreen& s, int request) {
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    if (!GetScrollInfo(s.scroll_bar, SB_CTL, &info)) return;
    const int page = static_cast<int>(info.nPage);
    switch (request) {
        case SB_LINEUP:
            scroll_panel_to(s, s.scroll_pos - kScrollLine);
            break;
        case SB_LINEDOWN:
            scroll_panel_to(s, s.scroll_pos + kScrollLine);
            break;
        case SB_PAGEUP:
            scroll_panel_to(s, s.scroll_pos - (page - kScrollLine));
            break;
        case SB_PAGEDOWN:
            scroll_panel_to(s, s.scroll_pos + (page - kScrollLine));
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            scroll_panel_to(s, info.nTrackPos);
            break;
        case SB_TOP:
            scroll_panel_to(s, 0);
            break;
        case SB_BOTTOM:
            scroll_panel_to(s, info.nMax);
            break;
        default:
            break;
    }
}

void on_panel_wheel(SessionsScreen& s, int delta) {
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    s.wheel_rest += delta;
    const int notches = s.wheel_rest / WHEEL_DELTA;
    s.wheel_rest -= notches * WHEEL_DELTA;
    if (notches == 0) return;
    if (lines == WHEEL_PAGESCROLL) {
        on_panel_vscroll(s, notches > 0 ? SB_PAGEUP : SB_PAGEDOWN);
        return;
    }
    scroll_panel_to(s, s.scroll_pos - notches * static_cast<int>(lines) * kScrollLine);
}

// The panel passes commands up to the screen, and lets the screen colour and draw its controls
// so they share the window's dark palette.
LRESULT CALLBACK panel_procedure(HWND panel, UINT message, WPARAM wparam, LPARAM lparam) {
    const HWND top = GetParent(panel);
    auto* s = reinterpret_cast<SessionsScreen*>(GetWindowLongPtrW(top, GWLP_USERDATA));
    if (message == WM_COMMAND || message == WM_DRAWITEM || is_colour_message(message)) {
        return SendMessageW(top, message, wparam, lparam);
    }
    if (s && message == WM_MOUSEWHEEL) {
        on_panel_wheel(*s, GET_WHEEL_DELTA_WPARAM(wparam));
        return 0;
    }
    return s && s->panel_previous
               ? CallWindowProcW(s->panel_previous, panel, message, wparam, lparam)
               : DefWindowProcW(panel, message, wparam, lparam);
}

// ---- Window --------------------------------------------------------------------------------

HWND add(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex_style, int x,
         int y, int w, int h, int id, HFONT font) {
    HWND control = CreateWindowExW(ex_style, cls, text, WS_CHILD | style, x, y, w, h, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
    if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

void create_controls(SessionsScreen& s) {
    const HWND p = s.panel;
    const DWORD v = WS_VISIBLE;
    const DWORD edit = v | ES_AUTOHSCROLL;
    const DWORD edge = WS_EX_CLIENTEDGE;
    const DWORD push = v | BS_OWNERDRAW;
    HFONT body = s.body_font;
    add(p, L"STATIC", L"رقمك الدول — شاركه مع من يريد الاتصال", v, 0, 0, 8, 452, 20, -1, body);
    add(p, L"STATIC", L"", v | SS_CENTER, 0, 0, 32, 452, 44, kOwnIdDisplayId, s.id_font);
    add(p, L"BUTTON", L"نسخ الرقم", push, 0, 342, 82, 100, 28, kCopyButtonId, body);
    add(p, L"STATIC", L"", v, 0, 0, 86, 334, 22, kFingerprintDisplayId, body);
    add(p, L"STATIC", L"أدخل رقم الجهاز البعيد للتحكم", v, 0, 0, 120, 452, 20, -1, body);
    add(p, L"EDIT", L"", edit | ES_CENTER, edge, 0, 142, 294, 36, kRemoteIdBoxId, s.id_font);
    add(p, L"BUTTON", L"Forget this device", push, 0, 302, 142, 150, 36, kForgetDeviceButtonId,
        body);
    add(p, L"STATIC", L"كلمة سر الاتصال (اختياري)", v, 0, 0, 186, 452, 20, -1, body);
    HWND password = add(p, L"EDIT", L"", edit | ES_CENTER, edge, 0, 208, 452, 30,
                        kConnectionPasswordBoxId, body);
    SendMessageW(password, EM_SETPASSWORDCHAR, 0x2022, 0);
    add(p, L"BUTTON", L"اتصال", push, 0, 0, 244, 452, 36, kConnectButtonId, s.large_font);
    add(p, L"STATIC", L"الاتصالات الواردة", v, 0, 0, 292, 452, 20, -1, body);
    add(p, L"BUTTON", L"سؤال قبول / رفض دائماً", v | BS_AUTORADIOBUTTON, 0, 0, 316, 452, 22,
        kFirstPolicyRadioId, body);
    add(p, L"BUTTON", L"سؤال عند فتح البرنامج فقط", v | BS_AUTORADIOBUTTON, 0, 0, 342, 452, 22,
        kFirstPolicyRadioId + 1, body);
    add(p, L"BUTTON", L"قبول تلقائي بدون سؤال", v | BS_AUTORADIOBUTTON, 0, 0, 368, 452, 22,
        kFirstPolicyRadioId + 2, body);
    // What automatic acceptance without a password means, next to that choice; in the warning
    // colour while it is the one in force (see refresh_open_access_note).
    add(p, L"STATIC",
        L"مع القبول التلقائي بدون كلمة سر يستطيع أي شخص يعرف رقم هذا الجهاز التحكم به. "
        L"كلمة سر الدخول التلقائي تمنع ذلك.",
        v, 0, 0, 392, 452, 40, kOpenAccessNoteId, s.small_font);
    add(p, L"STATIC", L"كلمة سر الدخول التلقائي (للبعيد)", v, 0, 0, 444, 452, 20, -1, body);
    add(p, L"BUTTON", L"تعيين", push, 0, 0, 468, 90, 28, kSetPasswordButtonId, body);
    add(p, L"BUTTON", L"إزالة", push, 0, 98, 468, 90, 28, kRemovePasswordButtonId, body);
    add(p, L"STATIC", L"جودة الشاشة", v, 0, 0, 508, 452, 20, -1, body);
    HWND quality = add(p, L"COMBOBOX", L"", v | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 0, 530, 452, 140,
                       kQualityListId, body);
    for (const wchar_t* name : {L"Speed", L"Balanced", L"Best"}) {
        SendMessageW(quality, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    SendMessageW(quality, CB_SETCURSEL, 0, 0);
    add(p, L"STATIC", L"الاتصال والريلي", v, 0, 0, 564, 452, 22, -1, s.heading_font);
    add(p, L"BUTTON", L"استخدام ريلي Kelu", v | BS_AUTOCHECKBOX, 0, 0, 590, 452, 22,
        kUseRelayCheckId, body);
    add(p, L"STATIC", L"Relay IP:", v, 0, 0, 618, 80, 20, -1, body);
    add(p, L"EDIT", L"", edit, edge, 90, 616, 352, 24, kRelayAddressBoxId, body);
    add(p, L"STATIC", L"UDP:", v, 0, 0, 648, 40, 20, -1, body);
    add(p, L"EDIT", L"", edit, edge, 45, 646, 60, 24, kRelayUdpPortBoxId, body);
    add(p, L"STATIC", L"Signaling:", v, 0, 115, 648, 70, 20, -1, body);
    add(p, L"EDIT", L"", edit, edge, 190, 646, 60, 24, kRelaySignalingPortBoxId, body);
    add(p, L"STATIC", L"Video:", v, 0, 260, 648, 45, 20, -1, body);
    add(p, L"EDIT", L"", edit, edge, 310, 646, 60, 24, kRelayVideoPortBoxId, body);
    add(p, L"STATIC", L"Local UDP:", v, 0, 0, 678, 80, 20, -1, body);
    add(p, L"EDIT", L"", edit, edge, 90, 676, 60, 24, kLocalPortBoxId, body);
    add(p, L"BUTTON", L"LAN مباشر", v | BS_AUTOCHECKBOX, 0, 170, 678, 282, 22, kDirectLanCheckId,
        body);
    add(p, L"STATIC", L"الجلسات الأخيرة", v, 0, 0, 712, 180, 20, -1, body);
    // Boxes for IDs, addresses and numbers lay out their own text left to right (they would
    // otherwise show the ID groups, or the parts of an address, in reverse order); their place
    // in the mirrored panel stays as it is.
    for (int id : {kRemoteIdBoxId, kConnectionPasswordBoxId, kRelayAddressBoxId, kRelayUdpPortBoxId,
                   kRelaySignalingPortBoxId, kRelayVideoPortBoxId, kLocalPortBoxId}) {
        HWND box = GetDlgItem(p, id);
        SetWindowLongW(box, GWL_EXSTYLE, GetWindowLongW(box, GWL_EXSTYLE) & ~WS_EX_LAYOUTRTL);
    }
    const POINT tile_at[4] = {{0, 738}, {232, 738}, {0, 820}, {232, 820}};
    for (int i = 0; i < 4; ++i) {
        s.tiles[static_cast<size_t>(i)] =
            add(p, L"BUTTON", L"-", BS_OWNERDRAW | BS_MULTILINE, 0, tile_at[i].x, tile_at[i].y, 220,
                70, kFirstTileId + i, body);
        s.dots[static_cast<size_t>(i)] =
            add(p, L"STATIC", L"●", 0, 0, tile_at[i].x + 8, tile_at[i].y + 6, 14, 18, -1, body);
    }
}

void delete_gdi_objects(SessionsScreen& s) {
    for (HFONT* font :
         {&s.body_font, &s.large_font, &s.id_font, &s.small_font, &s.heading_font, &s.logo_font}) {
        if (*font) DeleteObject(*font);
        *font = nullptr;
    }
    for (HBRUSH* brush : {&s.window_brush, &s.panel_brush, &s.edit_brush}) {
        if (*brush) DeleteObject(*brush);
        *brush = nullptr;
    }
}

LRESULT CALLBACK screen_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<SessionsScreen*>(create->lpCreateParams)->window = window;
    }
    auto* s = reinterpret_cast<SessionsScreen*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!s) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
        case WM_COMMAND:
            if (on_command(*s, LOWORD(wparam), HIWORD(wparam))) return 0;
            break;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            paint_header(*s, dc);
            EndPaint(window, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_MOUSEWHEEL:
            // The wheel over the header or the bottom buttons scrolls the panel too.
            if (s->panel) return SendMessageW(s->panel, message, wparam, lparam);
            break;
        case WM_VSCROLL:
            if (s->scroll_bar && reinterpret_cast<HWND>(lparam) == s->scroll_bar) {
                on_panel_vscroll(*s, LOWORD(wparam));
                return 0;
            }
            break;
        case WM_CTLCOLORSCROLLBAR:
            // The scroll bar's track in the colour of the edit boxes.
            return reinterpret_cast<LRESULT>(s->edit_brush);
        case WM_DRAWITEM: {
            const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
            if (d->CtlType != ODT_BUTTON) break;
            draw_button(*s, *d);
            return TRUE;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
            return colour_reply(*s, message, reinterpret_cast<HDC>(wparam),
                                reinterpret_cast<HWND>(lparam));
        case kStatusChangedMessage:
            if (s->status_line) set_text(s->status_line, session::connection_status());
            return 0;
        case WM_CLOSE:
            s->result = 0;
            if (s->runner_active.load() && s->runner->request_stop) s->runner->request_stop();
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            session::set_connection_status_listener({});
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            // The controls are gone by now, so nothing draws with these any more.
            delete_gdi_objects(*s);
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            s->window = nullptr;
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int run_sessions_screen(config::AppConfig* config, const SessionRunnerHooks& runner) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    SessionsScreen s;
    s.config = config;
    s.runner = &runner;

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = screen_procedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kSessionsWindowClass;
    RegisterClassW(&wc);  // a second screen in one process finds it registered

    s.window_brush = CreateSolidBrush(kWindowColour);
    s.panel_brush = CreateSolidBrush(kPanelColour);
    s.edit_brush = CreateSolidBrush(kEditColour);
    s.body_font = make_font(15, FW_NORMAL, L"Segoe UI");
    s.large_font = make_font(22, FW_BOLD, L"Segoe UI");
    s.id_font = make_font(32, FW_BOLD, L"Consolas");
    s.small_font = make_font(13, FW_NORMAL, L"Segoe UI");
    s.heading_font = make_font(12, FW_BOLD, L"Segoe UI");
    s.logo_font = make_font(18, FW_BOLD, L"Segoe UI");

    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    const DWORD ex_style = WS_EX_LAYOUTRTL | WS_EX_DLGMODALFRAME;
    RECT frame{0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    const HWND window = CreateWindowExW(
        ex_style, kSessionsWindowClass, L"KeluDesk — KeluWare", style, CW_USEDEFAULT, CW_USEDEFAULT,
        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, &s);
    if (!window) {
        delete_gdi_objects(s);
        return 0;
    }

    s.panel = add(window, L"STATIC", L"", 0, 0, kPanelX, kPanelY, kPanelWidth, kPanelHeight, -1,
                  s.body_font);
    s.panel_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(s.panel, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(panel_procedure)));
    create_controls(s);
    // In the margin beside the panel (on its left, as the layout is mirrored). It lays itself
    // out left to right: a mirrored scroll bar does not find its own arrows and thumb under the
    // pointer in every Windows version.
    s.scroll_bar =
        add(window, L"SCROLLBAR", nullptr, WS_VISIBLE | SBS_VERT, 0, kPanelX + kPanelWidth, kPanelY,
            GetSystemMetrics(SM_CXVSCROLL), kPanelHeight, -1, nullptr);
    SetWindowLongW(s.scroll_bar, GWL_EXSTYLE,
                   GetWindowLongW(s.scroll_bar, GWL_EXSTYLE) & ~WS_EX_LAYOUTRTL);
    add(window, L"BUTTON", L"إلغاء", WS_VISIBLE | BS_OWNERDRAW, 0, 24, 660, 90, 36, kCancelButtonId,
        s.body_font);
    add(window, L"BUTTON", L"حفظ", WS_VISIBLE | BS_OWNERDRAW, 0, 124, 660, 90, 36, kSaveButtonId,
        s.body_font);
    // The connection status, in the program's English, reads left to right beside the buttons.
    s.status_line = add(window, L"STATIC", L"", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 226, 652,
                        kClientWidth - 24 - 226, 48, kStatusLineId, s.body_font);
    SetWindowLongW(s.status_line, GWL_EXSTYLE,
                   GetWindowLongW(s.status_line, GWL_EXSTYLE) & ~WS_EX_LAYOUTRTL);
    set_text(s.status_line, session::connection_status());
    session::set_connection_status_listener(
        [window] { PostMessageW(window, kStatusChangedMessage, 0, 0); });
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(s.body_font), FALSE);

    fill_form(s);
    ShowWindow(s.panel, SW_SHOW);
    if (s.config) refresh_recent_tiles(s);
    update_panel_scroll_range(s);
    InvalidateRect(window, nullptr, TRUE);
    start_worker(s);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The wheel anywhere in the window scrolls the panel: edit boxes and the quality list
        // would otherwise keep it for themselves while the pointer or the focus is on them.
        if (msg.message == WM_MOUSEWHEEL && (msg.hwnd == window || IsChild(window, msg.hwnd))) {
            msg.hwnd = s.panel;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    if (s.runner_active.load() && runner.request_stop) runner.request_stop();
    stop_worker(s);
    if (s.worker.joinable() && s.worker.get_id() != std::this_thread::get_id()) s.worker.join();
    return s.result;
}

}  // namespace kelu::ui
