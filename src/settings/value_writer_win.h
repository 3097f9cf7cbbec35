// Writes one value after another into an open key and keeps the first refusal, so a save can
// say which value failed and why instead of reporting success.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "settings/save_result.h"

namespace kelu::config {

class ValueWriter {
public:
    explicit ValueWriter(HKEY key) : key_(key) {}

    void dword(const wchar_t* name, std::uint32_t value);
    void flag(const wchar_t* name, bool value) { dword(name, value ? 1 : 0); }
    void text(const wchar_t* name, std::string_view value);

    // Success, or the first value that failed. Later values are still written, so one refusal
    // loses no more than it must.
    SaveResult result() const;
    bool failed() const { return failure_.has_value(); }

private:
    void note(const wchar_t* name, long status);

    HKEY key_;
    std::optional<SaveFailure> failure_;
};

}  // namespace kelu::config
