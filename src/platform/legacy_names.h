// Names the program carried before it was called KeluDesk (KeluReach, then KeluMate). They stay
// because something outside this build knows them: keys older installations wrote and this
// version still upgrades from, window classes other instances and scripts find the program by,
// firewall rules older versions added and this one removes, and texts people and scripts look
// for. Change none of them without a migration; add no new use of the old names elsewhere.
#pragma once

namespace kelu::platform {

// Settings keys under HKEY_CURRENT_USER that older versions wrote; only ever read.
inline constexpr const wchar_t* kKeluMateKeyPath = L"Software\\KeluWare\\KeluMate";
inline constexpr const wchar_t* kKeluReachKeyPath = L"Software\\KeluWare\\KeluReach";

// Window classes: a second instance and the consent prompt find the running program by them.
inline constexpr const wchar_t* kSettingsWindowClass = L"KeluReachSettings";
inline constexpr const wchar_t* kHostWindowClass = L"KeluReachHost";
inline constexpr const wchar_t* kViewerWindowClass = L"KeluReachViewer";

// The name the console banners and usage text show, and the screenshot folder used when the
// Pictures folder cannot be found.
inline constexpr const char* kConsoleProductName = "KeluMate";
inline constexpr const char* kFallbackScreenshotFolder = "KeluMate";

// Firewall rules the KeluReach versions added; the firewall set-up deletes them.
inline constexpr const wchar_t* kKeluReachFirewallRules[] = {
    L"KeluReach Inbound TCP", L"KeluReach Inbound UDP", L"KeluReach Outbound TCP",
    L"KeluReach Outbound UDP"};

}  // namespace kelu::platform
