// Direct registry access for tests, so they check what the program stored without going
// through the code under test, and start every case from known keys.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kelu::test {

inline constexpr const wchar_t* kCurrentKey = L"Software\\KeluWare\\KeluDesk";
inline constexpr const wchar_t* kKeluMateKey = L"Software\\KeluWare\\KeluMate";
inline constexpr const wchar_t* kKeluReachKey = L"Software\\KeluWare\\KeluReach";
inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

inline void delete_value(const wchar_t* path, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
}

// No program keys, no logon entry, no relay override from the environment.
inline void reset_program_registry() {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KeluWare");
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KeluWare");
    delete_value(kRunKey, L"KeluDesk");
    _putenv_s("KELU_RELAY", "");
    _putenv_s("KELU_RELAY_HOST", "");
}

inline bool key_exists(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

inline void write_raw(const wchar_t* path, const wchar_t* name, DWORD type, const void* data,
                      DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
}
inline void write_dword(const wchar_t* path, const wchar_t* name, DWORD value) {
    write_raw(path, name, REG_DWORD, &value, sizeof(value));
}
inline void write_text(const wchar_t* path, const wchar_t* name, const std::wstring& value) {
    write_raw(path, name, REG_SZ, value.c_str(),
              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

inline std::optional<DWORD> read_dword(const wchar_t* path, const wchar_t* name) {
    DWORD value = 0, size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, path, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}
inline std::optional<std::wstring> read_text(const wchar_t* path, const wchar_t* name) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, path, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, path, name, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    text.resize(wcslen(text.c_str()));
    return text;
}
inline bool value_exists(const wchar_t* path, const wchar_t* name) {
    return RegGetValueW(HKEY_CURRENT_USER, path, name, RRF_RT_ANY, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}
inline DWORD value_count(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    DWORD count = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                     nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return count;
}

// Gives `path` (created when missing) a security descriptor whose only entry lets everyone
// read it, change its security and delete it, and nobody set a value: the registry then refuses
// to open it for writing, the way a locked-down or policy-managed key does. The destructor
// opens it up again so the fixture can delete it.
class ReadOnlyKey {
public:
    explicit ReadOnlyKey(const wchar_t* path) : path_(path) { ok_ = apply(L"D:P(A;;KRWDSD;;;WD)"); }
    ~ReadOnlyKey() { apply(L"D:P(A;;KA;;;WD)"); }
    ReadOnlyKey(const ReadOnlyKey&) = delete;
    ReadOnlyKey& operator=(const ReadOnlyKey&) = delete;
    bool ok() const { return ok_; }

private:
    bool apply(const wchar_t* sddl) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path_, 0, nullptr, 0, WRITE_DAC, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            return false;
        }
        PSECURITY_DESCRIPTOR sd = nullptr;
        bool done = false;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd,
                                                                 nullptr)) {
            done = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
            LocalFree(sd);
        }
        RegCloseKey(key);
        return done;
    }
    const wchar_t* path_;
    bool ok_ = false;
};

// Every case starts and ends with no program keys.
class ProgramRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { reset_program_registry(); }
    void TearDown() override { reset_program_registry(); }
};

}  // namespace kelu::test
