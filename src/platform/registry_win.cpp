/*
 * Opens and creates keys under HKEY_CURRENT_USER as self-closing RegKey handles, and moves numbers
 * and UTF-8 texts in and out of them. Settings are read from the first key that opens, which may
 * be an older product's, but are created only under the current one. The value helpers take a raw
 * HKEY and accept null, so the get() of an empty RegKey can be passed on: reads then give the
 * fallback or false, and writes give ERROR_INVALID_HANDLE.
 */
#include "platform/registry_win.h"

#include <vector>

#include "platform/wide_text_win.h"

namespace kelu::platform {

RegKey& RegKey::operator=(RegKey&& other) noexcept {
    // Without this test a self-move would close the key it is meant to keep.
    if (this != &other) {
        close();
        key_ = other.key_;
        // Ownership has moved; leaving the handle here would close it twice.
        other.key_ = nullptr;
    }
    return *this;
}

void RegKey::close() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
}

RegKey open_user_key_for_read(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    return RegKey(key);
}

RegKey create_user_key(const wchar_t* path, long* error) {
    HKEY key = nullptr;
    const LSTATUS status =
        RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    // Set on success as well, so the caller's variable is never left stale.
    if (error) *error = status;
    if (status != ERROR_SUCCESS) return {};
    return RegKey(key);
}

RegKey open_settings_key_for_read(bool* is_current) {
    // Newest first. Opening decides, not content: a current key without values still hides the
    // older ones.
    for (const wchar_t* path : {kSettingsKeyPath, kKeluMateKeyPath, kKeluReachKeyPath}) {
        RegKey key = open_user_key_for_read(path);
        if (key) {
            // Compares addresses, not text, which works because the list holds these same
            // pointers.
            if (is_current) *is_current = path == kSettingsKeyPath;
            return key;
        }
    }
    return {};
}

RegKey create_settings_key(long* error) { return create_user_key(kSettingsKeyPath, error); }

std::uint32_t reg_read_dword(HKEY key, const wchar_t* name, std::uint32_t fallback) {
    if (!key) return fallback;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
            ERROR_SUCCESS ||
        size != sizeof(value)) {
        return fallback;
    }
    return value;
}

std::string reg_read_text(HKEY key, const wchar_t* name, const std::string& fallback) {
    if (!key) return fallback;
    // 1024 bytes: 511 UTF-16 units and the terminating zero. A longer text cannot be read.
    wchar_t buffer[512] = {};
    DWORD size = sizeof(buffer);
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
        return fallback;
    }
    // The size comes back in bytes and counts the terminating zero: "abc" gives 8 bytes, 4 units,
    // and the cut below leaves 3.
    const std::size_t units = size / sizeof(wchar_t);
    std::wstring_view text(buffer, units);
    if (const auto zero = text.find(L'\0'); zero != std::wstring_view::npos) {
        text = text.substr(0, zero);
    }
    std::string utf8 = platform::to_utf8(text);
    return utf8.empty() ? fallback : utf8;
}

bool reg_read_long_text(HKEY key, const wchar_t* name, std::string& out) {
    if (!key) return false;
    // Asks for the size, then reads. Another process may lengthen the value in between, so the
    // pair is retried, at most four times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = 0;
        if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
            ERROR_SUCCESS) {
            return false;
        }
        // The extra unit keeps the buffer non-empty even when the reported size is 0.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
        size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LSTATUS status =
            RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer.data(), &size);
        if (status == ERROR_MORE_DATA) continue;  // grew between the two calls
        if (status != ERROR_SUCCESS) return false;
        std::wstring_view text(buffer.data(), size / sizeof(wchar_t));
        if (const auto zero = text.find(L'\0'); zero != std::wstring_view::npos) {
            text = text.substr(0, zero);
        }
        // Written only on success. An empty value succeeds here, while reg_read_text replaces it
        // with the fallback.
        out = platform::to_utf8(text);
        return true;
    }
    return false;
}

RegStatus reg_write_text(HKEY key, const wchar_t* name, std::string_view text) {
    if (!key) return {ERROR_INVALID_HANDLE};
    const std::wstring wide = platform::to_wide(text);
    // Registry sizes are in bytes and include the zero: "ab" is stored as 6.
    const DWORD bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
    return {
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()), bytes)};
}

RegStatus reg_write_dword(HKEY key, const wchar_t* name, std::uint32_t value) {
    if (!key) return {ERROR_INVALID_HANDLE};
    const DWORD data = value;
    return {RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                           sizeof(data))};
}

bool reg_has_value(HKEY key, const wchar_t* name) {
    return key && RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

void reg_delete_value(HKEY key, const wchar_t* name) {
    if (key) RegDeleteValueW(key, name);
}

}  // namespace kelu::platform
