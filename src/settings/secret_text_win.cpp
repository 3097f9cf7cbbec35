/*
 * Converts secrets between plain text and marked base64 text through the Windows data-protection
 * API. The marker alone decides how a stored text is read back, so both directions must use the
 * same one.
 */
#include "settings/secret_text_win.h"

#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "settings/text_codec.h"

namespace kelu::config {

std::string protect_secret_text(std::string_view plain) {
    if (plain.empty()) return {};
    DATA_BLOB in{static_cast<DWORD>(plain.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    // With CRYPTPROTECT_UI_FORBIDDEN the call fails where it would otherwise show a prompt.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
        return {};
    }
    std::string text(kProtectedTextMarker);
    text += base64_encode(std::span<const std::uint8_t>(out.pbData, out.cbData));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return text;
}

std::string reveal_secret_text(std::string_view stored) {
    if (!stored.starts_with(kProtectedTextMarker)) return std::string(stored);
    auto blob = base64_decode(stored.substr(kProtectedTextMarker.size()));
    // A marker followed by nothing or by bad base64 reads as an empty secret.
    if (!blob || blob->empty()) return {};
    DATA_BLOB in{static_cast<DWORD>(blob->size()), blob->data()};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
        return {};
    }
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The API allocates this buffer and the caller frees it; wiping must come after the copy and
    // before LocalFree.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plain;
}

}  // namespace kelu::config
