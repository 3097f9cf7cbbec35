// The sessions screen's window: its procedure, the form moved in and out of its controls, and
// its commands. Its look (sessions_theme_win), where its controls sit (sessions_layout), its
// scrolling panel and the thread that runs sessions (runner_worker) have files of their own.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include "clipboard/clipboard_win.h"
#include "platform/wide_text_win.h"
#include "protocol/device_id.h"
#include "secure/handshake_text.h"
#include "session/connection_status_board.h"
#include "session/console_banner.h"
#include "settings/device_key_win.h"
#include "settings/known_devices_win.h"
#include "settings/recent_sessions_win.h"
#include "settings/settings_store_win.h"
#include "settings/unattended_password_win.h"
#include "system/firewall_win.h"
#include "ui/control_rows_win.h"
#include "ui/password_prompt_win.h"
#include "ui/runner_worker.h"
#include "ui/scrolling_panel_win.h"
#include "ui/sessions_form.h"
#include "ui/sessions_layout.h"
#include "ui/sessions_screen_win.h"
#include "ui/sessions_theme_win.h"

namespace kelu::ui {
namespace {

constexpr const wchar_t* kCaption = L"KeluDesk";
// Posted by the client's status publisher (from the runner thread): the status line changed.
constexpr UINT kStatusChangedMessage = WM_APP + 1;

// The window's state. Everything here belongs to the GUI thread; the runner thread reaches only
// the worker's own flag (see runner_worker.h) and the window, by its messages.
struct SessionsScreen {
    // The lambda runs on the worker thread once the runner has returned. It touches nothing but
    // the event handle, since the other fields belong to the GUI thread. If CreateEventW failed
    // the handle is null, nothing is signalled, and wait_for_runner depends on its time-out.
    explicit SessionsScreen(const SessionRunnerHooks& hooks)
        : worker(hooks, [this] {
              if (runner_finished != nullptr) SetEvent(runner_finished);
          }) {}
    ~SessionsScreen() {
        // Members are destroyed only after this body, so a stop left to the worker's own
        // destruction would come after the handle is closed below, while its thread might still
        // signal it.
        worker.stop([this] { wait_for_runner(); });  // before the event goes
        if (runner_finished != nullptr) CloseHandle(runner_finished);
    }
    // The window keeps a raw pointer to this object and the worker's lambda captures this, so the
    // object has to stay at one address for its whole life.
    SessionsScreen(const SessionsScreen&) = delete;
    SessionsScreen& operator=(const SessionsScreen&) = delete;

    // Sleeps until the runner finished (or the worker's time to ask again), serving the
    // messages other threads send meanwhile.
    void wait_for_runner() {
        const DWORD count = runner_finished != nullptr ? 1 : 0;
        MsgWaitForMultipleObjects(count, &runner_finished, FALSE,
                                  static_cast<DWORD>(RunnerWorker::kAskAgain.count()),
                                  QS_SENDMESSAGE);
        MSG msg;
        // The wait only reports a sent message; this call delivers it to its window procedure.
        // Posted input stays in the queue, so a button click cannot start another command in the
        // middle of a stop.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }

    // Owned by the caller of run_sessions_screen, edited in place, and possibly null.
    config::AppConfig* config = nullptr;
    int result = 0;

    SessionsTheme theme;
    HWND window = nullptr;
    ScrollingPanel panel;
    // The three arrays share one index: entry i of each belongs to recent session i.
    // create_controls fills the handles, refresh_recent_tiles the statuses.
    std::array<HWND, kTileCount> tiles{};
    std::array<HWND, kTileCount> dots{};
    std::array<TileStatus, kTileCount> tile_status{};
    // Kept as a handle because this control is a child of the window itself, where item() does not
    // look.
    HWND status_line = nullptr;

    // Set by the worker thread when its runner returned (auto-reset). Declared before the
    // worker, whose thread signals it.
    HANDLE runner_finished = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    RunnerWorker worker;
};

std::string text_of(HWND control) {
    const int length = GetWindowTextLengthW(control);
    if (length <= 0) return {};
    // One element more for the terminating null: nine characters need a buffer of ten. The
    // reported length can exceed the real one, so the string is then cut to the count
    // GetWindowTextW returns.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), length + 1)));
    return platform::to_utf8(text);
}

void set_text(HWND control, std::string_view utf8) {
    SetWindowTextW(control, platform::to_wide(utf8).c_str());
}

bool checked(HWND control) { return SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED; }
// Setting a check by message raises no click notification, so the caller must update whatever
// depends on the box, as fill_relay_controls does.
void set_checked(HWND control, bool on) {
    SendMessageW(control, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void show_message(const SessionsScreen& s, const wchar_t* text, const wchar_t* caption, UINT icon) {
    MessageBoxW(s.window, text, caption, icon | MB_OK);
}

// Searches the panel's direct children only, and returns null for a control placed on the window
// or not created yet.
HWND item(const SessionsScreen& s, int id) { return GetDlgItem(s.panel.panel(), id); }

// ---- Runner worker -------------------------------------------------------------------------

// Waits for the worker's runner to stop. Messages sent from other threads (the host side
// minimising this window or owning a prompt by it) are served meanwhile, so they cannot
// deadlock against the join.
void stop_worker(SessionsScreen& s) {
    s.worker.stop([&s] { s.wait_for_runner(); });
}

// The run hook takes its settings by value, so later edits of s.config reach a running runner only
// through a restart. When the start is refused the window stays open, and Connect can try again.
void start_worker(SessionsScreen& s) {
    if (!s.config) return;
    if (!s.worker.start(*s.config)) {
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
    // Read from the check box, not the settings, so the boxes follow a click before anything is
    // saved. Disabled boxes keep their text, and collect still reads it.
    const bool on = checked(item(s, kUseRelayCheckId));
    for (int id :
         {kRelayAddressBoxId, kRelayUdpPortBoxId, kRelaySignalingPortBoxId, kRelayVideoPortBoxId}) {
        EnableWindow(item(s, id), on);
    }
}

// Anyone who knows the ID gets in: automatic acceptance chosen, no unattended-access password.
bool open_access_chosen(const SessionsScreen& s) {
    // The radio (6001 + 2 = 6003) is read live, so the warning follows a choice not yet saved. The
    // password comes from s.config, which the two password commands keep up to date.
    return checked(item(s, kFirstPolicyRadioId + 2)) && s.config &&
           s.config->UnattendedPasswordHash.empty();
}

void refresh_open_access_note(const SessionsScreen& s) {
    // The repaint makes the note ask for its colours again, and colour_reply then decides between
    // note and warning.
    InvalidateRect(item(s, kOpenAccessNoteId), nullptr, TRUE);
}

void refresh_policy_controls(const SessionsScreen& s) {
    if (!s.config) return;
    for (int i = 0; i < 3; ++i) {
        // All three radios are written, because BM_SETCHECK on one does not clear the others.
        // Index 1 checks 6002 and clears 6001 and 6003.
        set_checked(item(s, kFirstPolicyRadioId + i),
                    policy_index(s.config->InteractiveAccess) == i);
    }
    EnableWindow(item(s, kRemovePasswordButtonId), !s.config->UnattendedPasswordHash.empty());
    refresh_open_access_note(s);
}

void refresh_quality_list(const SessionsScreen& s) {
    if (!s.config) return;
    // CB_SETCURSEL raises no CBN_SELCHANGE, so showing the preset does not apply it to the
    // settings a second time.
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
    // Has to precede update_relay_enabling, which reads this check box and not the form.
    set_checked(item(s, kUseRelayCheckId), form.use_relay);
    update_relay_enabling(s);
}

void refresh_recent_tiles(SessionsScreen& s) {
    const std::vector<std::string> list = config::load_recent_sessions();
    // Taken once, in seconds since the epoch, so the tiles are all judged against the same moment.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    for (size_t i = 0; i < s.tiles.size(); ++i) {
        if (i < list.size()) {
            const std::string& id = list[i];
            const TileText tile = recent_tile_text(id, config::recent_session_online(id),
                                                   config::recent_session_last_seen(id), now);
            // Stored before the dot is invalidated, because its repaint looks the colour up in
            // tile_status.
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

// Moves the settings into the controls; collect is the way back. The device's own ID, its
// fingerprint and the tiles are display only, so collect has nothing to read from them.
void fill_form(SessionsScreen& s) {
    if (!s.config) return;
    config::AppConfig& c = *s.config;
    // Adjusts the settings themselves, so it runs before the form is derived from them.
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
    // Policy 0 is the fallback: 6002 checked gives 1, 6003 gives 2, and 6001 or no checked radio
    // gives 0.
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
    // The result converts to true on success and otherwise carries the reason that
    // save_failure_text puts into words. The message box is modal, so the caller continues only
    // after the user has closed it.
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
    // A running runner still has its old settings, so it is restarted even when the save failed,
    // since the new ones hold in memory. Saving does not start a worker that is not active.
    if (s.worker.active()) restart_worker(s);
    if (saved) show_message(s, L"تم الحفظ.", kCaption, MB_ICONINFORMATION);
}

void on_connect(SessionsScreen& s) {
    if (!s.config) return;
    collect(s);
    save_or_warn(s, *s.config);
    // Published before the worker restarts, so readers of the process-wide settings see the same
    // values the new runner is given.
    config::app_config().replace(*s.config);
    // Without the rules only direct LAN sessions may be blocked; the runner offers them again.
    static_cast<void>(system::ensure_firewall_rules(s.window, false));
    // Unlike on_save, this does not ask whether the worker is active, so Connect also brings back
    // a runner that ended by itself or could not start.
    stop_worker(s);
    start_worker(s);
    const std::string remote = protocol::normalize_device_id(s.config->RemoteKeluId);
    if (!remote.empty()) {
        // The lambda edits the shared settings and returns a copy of them for the save. That copy,
        // unlike s.config, also holds whatever else was changed there since the replace above. An
        // empty remote ID skips this step.
        const config::AppConfig published = config::app_config().update([&](config::AppConfig& c) {
            c.RemoteKeluId = remote;
            return c;
        });
        save_or_warn(s, published);
    }
}

void on_copy(SessionsScreen& s) {
    if (!s.config) return;
    if (clipboard::write_clipboard_text(id_display_text(s.config->KeluId))) {
        show_message(s, L"تم نسخ رقم Kelu.", kCaption, MB_ICONINFORMATION);
    }
}

// Clears the pinned key of the host in the remote ID box, so the next connection pins the key
// that host presents then (after the host was reinstalled, for example).
void on_forget_device(SessionsScreen& s) {
    // Taken from the box and not from s.config, so the command acts on what is typed now and also
    // works without settings. An empty box fails the length test below.
    const std::string id = protocol::normalize_device_id(text_of(item(s, kRemoteIdBoxId)));
    if (id.size() != protocol::kDeviceIdDigits) {
        show_message(s, L"Enter the nine-digit ID of the device to forget.", kCaption,
                     MB_ICONWARNING);
        return;
    }
    const std::wstring shown = platform::to_wide(id_display_text(id));
    // Only a missing entry ends the command here; for every other lookup state the removal is
    // attempted.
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
    // Loaded again at the click, so the list may be shorter than when the tiles were drawn; the
    // bounds check covers that. A tile only fills the box, and connecting still takes a press of
    // Connect.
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
        // A valid ID that differs from this screen's is left alone. One that is equal after
        // normalising is rewritten exactly as s.config holds it, so the salt and the saved ID
        // agree.
        if (!protocol::is_valid_device_id(c.KeluId) ||
            protocol::normalize_device_id(c.KeluId) == own_id) {
            c.KeluId = own_id;
        }
    });
    const bool stored = config::set_unattended_password(password, *s.config);
    // Wiped before the result is examined, so success and failure are both covered. A plain fill
    // of memory that is not read again could be optimised away; SecureZeroMemory is not.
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
    // The call above is given no settings, so the screen's own copy must be emptied too: the
    // Remove button and the open-access note are decided from it.
    s.config->UnattendedPasswordHash.clear();
    refresh_policy_controls(s);
    save_or_warn(s, *s.config);
}

// Returns whether the command was handled; otherwise the window procedure passes it to
// DefWindowProcW. A new quality choice changes s.config at once, in memory, while the other form
// fields wait for collect.
bool on_command(SessionsScreen& s, int id, int code) {
    if (id == kQualityListId && code == CBN_SELCHANGE) {
        if (s.config) {
            const int index =
                static_cast<int>(SendMessageW(item(s, kQualityListId), CB_GETCURSEL, 0, 0));
            config::apply_quality_preset(*s.config, preset_for_quality_index(index));
        }
        return true;
    }
    // A button click has notification code 0. Edit boxes send WM_COMMAND as well, with codes such
    // as EN_CHANGE, and those stop here so that the ID alone decides below.
    if (code != 0) return false;
    switch (id) {
        case kSaveButtonId:
            on_save(s);
            return true;
        case kConnectButtonId:
            on_connect(s);
            return true;
        case kCancelButtonId:
            // Sent and not posted, so the window is already destroyed and s.window null when this
            // returns. The SessionsScreen object itself lives on in run_sessions_screen.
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
            // Tile IDs are consecutive, so 202 becomes index 2.
            if (id >= kFirstTileId && id < kFirstTileId + 4) {
                on_tile(s, id - kFirstTileId);
                return true;
            }
            return false;
    }
}
// ---- Painting ------------------------------------------------------------------------------

void draw_button(const SessionsScreen& s, const DRAWITEMSTRUCT& d) {
    // The parent tells whether panel or window colour has to show around the rounded corners.
    s.theme.paint_button(d, d.CtlID == static_cast<UINT>(kConnectButtonId),
                         GetParent(d.hwndItem) == s.panel.panel());
}

// The message gives a default surface, which certain controls then override. Disabled and
// read-only edit boxes ask with WM_CTLCOLORSTATIC, so relay boxes that are switched off take the
// panel's colours.
LRESULT colour_reply(SessionsScreen& s, UINT message, HDC dc, HWND control) {
    ControlSurface surface =
        message == WM_CTLCOLOREDIT ? ControlSurface::edit_box : ControlSurface::panel;
    TileStatus dot = TileStatus::hidden;
    if (control == s.status_line && s.status_line) {
        surface = ControlSurface::status_line;
    } else if (const auto at = std::find(s.dots.begin(), s.dots.end(), control);
               at != s.dots.end()) {
        surface = ControlSurface::tile_dot;
        // The position in dots is also the index of the status: the third dot uses tile_status[2].
        dot = s.tile_status[static_cast<size_t>(at - s.dots.begin())];
    } else if (control == item(s, kOpenAccessNoteId)) {
        surface = open_access_chosen(s) ? ControlSurface::open_access_warning
                                        : ControlSurface::open_access_note;
    }
    return reinterpret_cast<LRESULT>(s.theme.colour_control(dc, surface, dot));
}

// ---- Window --------------------------------------------------------------------------------

// The controls of the table, on the panel and below it.
void create_controls(SessionsScreen& s) {
    // Handles are stored in table order, so the nth tile row and the nth dot row must belong
    // together. Rows beyond the arrays still become controls but are not tracked.
    size_t tile = 0, dot = 0;
    for (const ControlRow& row : sessions_panel_rows()) {
        const HWND control = create_control(s.panel.panel(), row, s.theme.font(row.font));
        if (row.kind == ControlKind::tile && tile < s.tiles.size()) s.tiles[tile++] = control;
        if (row.kind == ControlKind::tile_dot && dot < s.dots.size()) s.dots[dot++] = control;
    }
    const HWND quality = item(s, kQualityListId);
    // The order fixes the indexes 0, 1 and 2, and must stay in step with preset_for_quality_index
    // and quality_index_for_preset.
    for (const wchar_t* name : {L"Speed", L"Balanced", L"Best"}) {
        SendMessageW(quality, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    SendMessageW(quality, CB_SETCURSEL, 0, 0);
}

void create_bottom_controls(SessionsScreen& s) {
    for (const ControlRow& row : sessions_window_rows()) {
        const HWND control = create_control(s.window, row, s.theme.font(row.font));
        if (row.id == kStatusLineId) s.status_line = control;
    }
}

LRESULT CALLBACK screen_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // lpCreateParams is the address of the SessionsScreen given to CreateWindowExW. Linking the
    // two this early lets later creation messages use the screen and its handle.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<SessionsScreen*>(create->lpCreateParams)->window = window;
    }
    auto* s = reinterpret_cast<SessionsScreen*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // WM_GETMINMAXINFO can arrive before WM_NCCREATE, when no pointer is stored yet.
    if (!s) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
        case WM_COMMAND:
            if (on_command(*s, LOWORD(wparam), HIWORD(wparam))) return 0;
            break;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            RECT client;
            GetClientRect(window, &client);
            s->theme.paint_header(dc, client.right, client.bottom);
            EndPaint(window, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            // Reports the background as erased: paint_header fills the whole client area, and
            // erasing it first would flicker.
            return 1;
        case WM_MOUSEWHEEL:
            // The wheel over the header or the bottom buttons scrolls the panel too.
            if (s->panel.panel()) return SendMessageW(s->panel.panel(), message, wparam, lparam);
            break;
        case WM_VSCROLL:
            // lParam is null for a window's built-in scroll bar, so the first test keeps a bar not
            // yet created from matching it.
            if (s->panel.scroll_bar() && reinterpret_cast<HWND>(lparam) == s->panel.scroll_bar()) {
                s->panel.on_scroll_request(LOWORD(wparam));
                return 0;
            }
            break;
        case WM_CTLCOLORSCROLLBAR:
            return reinterpret_cast<LRESULT>(s->theme.scroll_track_brush());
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
        case kStatusChangedMessage: {
            // The message carries no text. The status is read on arrival, so several posts in a
            // row end with the newest one shown.
            const std::string status = session::connection_status();
            if (s->status_line) set_text(s->status_line, status);
            // The port this device listens on is taken: the box to pick another one is offered.
            if (session::is_listen_failure_status(status)) {
                const HWND box = item(*s, kLocalPortBoxId);
                SetFocus(box);
                // The range 0 to -1 selects the whole text, so typing replaces the old port.
                SendMessageW(box, EM_SETSEL, 0, -1);
            }
            return 0;
        }
        case WM_CLOSE:
            s->result = 0;
            // Only asks, so the runner can wind down while the window is destroyed;
            // run_sessions_screen waits for it after the message loop.
            s->worker.request_stop();
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            // The runner may still be working at this point, and its later status changes must not
            // be posted to a destroyed window.
            session::set_connection_status_listener({});
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            // The links are cut in both directions, so neither a late message nor a message box
            // uses the other side after its end.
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

    SessionsScreen s(runner);
    s.config = config;

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = screen_procedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kSessionsWindowClass;
    RegisterClassW(&wc);  // a second screen in one process finds it registered

    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    // WS_EX_LAYOUTRTL mirrors the client area, so x counts from the right edge for child positions
    // and for painting.
    const DWORD ex_style = WS_EX_LAYOUTRTL | WS_EX_DLGMODALFRAME;
    RECT frame{0, 0, kClientWidth, kClientHeight};
    // Grows the wanted client size to the outer size CreateWindowExW expects. The left and top
    // edges become negative, so width and height are taken as differences.
    AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    const HWND window = CreateWindowExW(
        ex_style, kSessionsWindowClass, L"KeluDesk — KeluWare", style, CW_USEDEFAULT, CW_USEDEFAULT,
        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, &s);
    if (!window) return 0;

    const HFONT body = s.theme.font(ControlFont::body);
    s.panel.create(window, kPanelX, kPanelY, kPanelWidth, kPanelHeight, body);
    create_controls(s);
    create_bottom_controls(s);
    set_text(s.status_line, session::connection_status());
    // The callback runs on the runner thread, so it captures only the handle and posts without
    // waiting for the GUI thread. It is installed before start_worker, so the new runner's first
    // status is not missed.
    session::set_connection_status_listener(
        [window] { PostMessageW(window, kStatusChangedMessage, 0, 0); });
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(body), FALSE);

    fill_form(s);
    ShowWindow(s.panel.panel(), SW_SHOW);
    if (s.config) refresh_recent_tiles(s);
    s.panel.update_range();
    InvalidateRect(window, nullptr, TRUE);
    start_worker(s);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);

    MSG msg;
    // WM_QUIT returns 0 and an error returns -1; either one ends the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The wheel anywhere in the window scrolls the panel: edit boxes and the quality list
        // would otherwise keep it for themselves while the pointer or the focus is on them.
        if (msg.message == WM_MOUSEWHEEL && (msg.hwnd == window || IsChild(window, msg.hwnd))) {
            msg.hwnd = s.panel.panel();
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    // Repeats the request from WM_CLOSE for a loop that ended in another way. The wait that
    // follows must finish before this function returns, because the worker's callback points into
    // s.
    s.worker.request_stop();
    stop_worker(s);
    return s.result;
}

}  // namespace kelu::ui
