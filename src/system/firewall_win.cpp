/*
 * Makes sure the firewall rules exist for an executable path, asking for elevation only when the
 * registry has no record for that path. ensure_firewall_rules_for checks the record, builds the
 * command, hands it to the runner and writes the record last. The record lives under the current
 * user's key, so each user has their own.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/executable_path.h"
#include "platform/registry_win.h"
#include "system/firewall_win.h"
#include "system/start_with_windows_win.h"

namespace kelu::system {

// Registry helpers of the platform layer.
using namespace kelu::platform;
namespace {

bool firewall_recorded_for(std::wstring_view executable) {
    std::uint32_t done = 0;
    std::wstring recorded;
    if (platform::RegKey key = platform::open_user_key_for_read(platform::kSettingsKeyPath)) {
        done = platform::reg_read_dword(key.get(), L"FirewallDone", 0);
        wchar_t buffer[MAX_PATH] = {};
        DWORD size = sizeof(buffer);
        // RegGetValueW checks the type and ends the text with a null. If the value is missing or
        // does not fit, recorded stays empty, which counts as not recorded.
        if (RegGetValueW(key.get(), nullptr, L"FirewallExePath", RRF_RT_REG_SZ, nullptr, buffer,
                         &size) == ERROR_SUCCESS) {
            recorded = buffer;
        }
    }
    if (done == 0) {
        if (platform::RegKey older =
                platform::open_user_key_for_read(platform::kKeluReachKeyPath)) {
            done = platform::reg_read_dword(older.get(), L"FirewallDone", 0);
        }
    }
    if (done == 0 || executable.empty() || recorded.empty()) return false;
    // The view need not end in a null, so lengths are passed. TRUE ignores case, as a path may be
    // spelled with different case from one start to the next.
    return CompareStringOrdinal(executable.data(), static_cast<int>(executable.size()),
                                recorded.c_str(), static_cast<int>(recorded.size()),
                                TRUE) == CSTR_EQUAL;
}

void record_firewall_done(std::wstring_view executable) {
    if (platform::RegKey key = platform::create_settings_key()) {
        platform::reg_write_dword(key.get(), L"FirewallDone", 1);
    }
    if (executable.empty()) return;
    if (platform::RegKey key = platform::create_settings_key()) {
        // The copy supplies the terminating null that a view lacks; REG_SZ data includes it, hence
        // size + 1 characters.
        const std::wstring path(executable);
        RegSetValueExW(key.get(), L"FirewallExePath", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    }
}

}  // namespace

bool ensure_firewall_rules_for(std::wstring_view executable,
                               const std::function<bool(const std::wstring&)>& run) {
    if (executable.empty()) return false;
    if (firewall_recorded_for(executable)) return true;
    const auto command = firewall_command_line(executable);
    if (!command) return false;
    // Recording comes only after the runner reports success, so a declined elevation or failed
    // command is tried again at the next call.
    if (!run(*command)) return false;
    record_firewall_done(executable);
    return true;
}

bool ensure_firewall_rules(platform::WindowHandle, bool) {
    return ensure_firewall_rules_for(
        platform::executable_path_wide(),
        [](const std::wstring& command) { return run_elevated_command(command); });
}

bool run_elevated_command(const std::wstring& command, std::uint32_t wait_ms) {
    const std::wstring parameters = L"/c " + command;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // Without this flag hProcess stays null and there would be nothing to wait for.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = L"cmd.exe";
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    // ShellExecuteExW also fails when the user declines the elevation prompt.
    if (!ShellExecuteExW(&info) || !info.hProcess) return false;
    WaitForSingleObject(info.hProcess, wait_ms);
    // STILL_ACTIVE is not zero, so a timeout or an unreadable exit code both end as false. Closing
    // the handle below does not stop the process.
    DWORD exit_code = STILL_ACTIVE;
    if (!GetExitCodeProcess(info.hProcess, &exit_code)) exit_code = STILL_ACTIVE;
    CloseHandle(info.hProcess);
    return exit_code == 0;
}

}  // namespace kelu::system
