// Registry access for the settings key: the key names, a handle that closes itself, and the
// value helpers every store in this folder uses.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/legacy_names.h"
namespace kelu::platform {

// Under HKEY_CURRENT_USER; the older products' keys are in legacy_names.h.
inline constexpr const wchar_t* kSettingsKeyPath = L"Software\\KeluWare\\KeluDesk";

// Owns an open registry key.
class RegKey {
public:
    RegKey() = default;
    explicit RegKey(HKEY key) : key_(key) {}
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    RegKey(RegKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
    RegKey& operator=(RegKey&& other) noexcept;
    ~RegKey() { close(); }

    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }
    void close();

private:
    HKEY key_ = nullptr;
};

// HKEY_CURRENT_USER\<path> opened for reading; empty when it does not exist.
RegKey open_user_key_for_read(const wchar_t* path);
// HKEY_CURRENT_USER\<path> created when missing and opened for reading and writing.
RegKey create_user_key(const wchar_t* path, long* error = nullptr);

// The first of the current, KeluMate and KeluReach keys that opens; empty when none does.
// `is_current`, when given, tells whether it is the current key rather than an older one.
RegKey open_settings_key_for_read(bool* is_current = nullptr);
// The current settings key, created when missing.
RegKey create_settings_key(long* error = nullptr);

// A REG_DWORD value, or `fallback` on any failure (missing, other type).
std::uint32_t reg_read_dword(HKEY key, const wchar_t* name, std::uint32_t fallback);
// A REG_SZ value of at most 511 UTF-16 units as UTF-8, or `fallback` on any failure or when
// the value is empty.
std::string reg_read_text(HKEY key, const wchar_t* name, const std::string& fallback);
// A REG_SZ value of any length (for values whose stored form is longer than what they hold).
[[nodiscard]] bool reg_read_long_text(HKEY key, const wchar_t* name, std::string& out);
// What a registry write returned: ERROR_SUCCESS or the Windows error, so a caller can say why.
struct RegStatus {
    long code = ERROR_SUCCESS;
    explicit operator bool() const { return code == ERROR_SUCCESS; }
};
// REG_SZ with its terminating zero.
RegStatus reg_write_text(HKEY key, const wchar_t* name, std::string_view text);
RegStatus reg_write_dword(HKEY key, const wchar_t* name, std::uint32_t value);
// True when the value exists, whatever its type.
bool reg_has_value(HKEY key, const wchar_t* name);
// Missing values are fine.
void reg_delete_value(HKEY key, const wchar_t* name);

}  // namespace kelu::platform
