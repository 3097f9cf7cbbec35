#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "platform/registry_win.h"
#include "protocol/device_id.h"
#include "settings/unattended_password_win.h"

#include "settings/secret_text_win.h"

namespace kelu::config {

// Registry helpers of the platform layer.
using namespace kelu::platform;
namespace {

// Closes a CNG algorithm provider.
struct Provider {
    BCRYPT_ALG_HANDLE handle = nullptr;
    explicit Provider(ULONG flags) {
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, flags))) {
            handle = nullptr;
        }
    }
    ~Provider() {
        if (handle) BCryptCloseAlgorithmProvider(handle, 0);
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// SHA-256 of `data`, or HMAC-SHA-256 keyed with `key` when `flags` holds the HMAC flag.
std::optional<Sha256Digest> digest_sha256(ULONG flags, std::span<const std::uint8_t> key,
                                          std::span<const std::uint8_t> data) {
    Provider provider(flags);
    if (!provider.handle) return std::nullopt;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(provider.handle, &hash, nullptr, 0,
                                         key.empty() ? nullptr : const_cast<PUCHAR>(key.data()),
                                         static_cast<ULONG>(key.size()), 0))) {
        return std::nullopt;
    }
    Sha256Digest digest{};
    const bool ok =
        BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(data.data()),
                                      static_cast<ULONG>(data.size()), 0)) &&
        BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    BCryptDestroyHash(hash);
    if (!ok) return std::nullopt;
    return digest;
}

}  // namespace

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> data) {
    return digest_sha256(0, {}, data);
}

std::optional<std::vector<std::uint8_t>> pbkdf2_hmac_sha256(std::span<const std::uint8_t> password,
                                                            std::span<const std::uint8_t> salt,
                                                            std::uint64_t iterations,
                                                            std::size_t length) {
    Provider provider(BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (!provider.handle) return std::nullopt;
    std::vector<std::uint8_t> key(length);
    if (!BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(provider.handle, const_cast<PUCHAR>(password.data()),
                                              static_cast<ULONG>(password.size()),
                                              const_cast<PUCHAR>(salt.data()),
                                              static_cast<ULONG>(salt.size()), iterations,
                                              key.data(), static_cast<ULONG>(key.size()), 0))) {
        return std::nullopt;
    }
    return key;
}

std::optional<PasswordSalt> derive_password_salt(std::string_view device_id) {
    if (device_id.size() != 9) return std::nullopt;
    std::string input(kPasswordSaltPrefix);
    input += device_id;
    const auto digest = sha256(bytes_of(input));
    if (!digest) return std::nullopt;
    PasswordSalt salt{};
    std::memcpy(salt.data(), digest->data(), salt.size());
    return salt;
}

std::string hash_unattended_password(std::string_view password, std::string_view device_id) {
    if (password.empty()) return {};
    if (const auto salt = derive_password_salt(device_id)) {
        if (const auto key =
                pbkdf2_hmac_sha256(bytes_of(password), *salt, kPasswordIterations, 32)) {
            Sha256Digest derived{};
            std::memcpy(derived.data(), key->data(), derived.size());
            return pbkdf2_hash_text(derived);
        }
    }
    if (const auto digest = sha256(bytes_of(password))) return sha256_hash_text(*digest);
    return {};
}

std::optional<Sha256Digest> hmac_sha256(std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> data) {
    return digest_sha256(BCRYPT_ALG_HANDLE_HMAC_FLAG, key, data);
}

HelloProof hello_proof_from_hash(std::string_view hash_text, std::string_view host_id,
                                 std::string_view client_id) {
    HelloProof proof{};
    if (hash_text.empty()) return proof;
    const std::string message = hello_proof_message(host_id, client_id);
    if (const auto mac = hmac_sha256(bytes_of(hash_text), bytes_of(message))) proof = *mac;
    return proof;
}

HelloProof make_hello_proof(std::string_view password, std::string_view host_id,
                            std::string_view client_id) {
    const std::string host = protocol::normalize_device_id(host_id);
    if (password.empty() || host.size() != protocol::kDeviceIdDigits) return HelloProof{};
    return hello_proof_from_hash(hash_unattended_password(password, host), host, client_id);
}

bool verify_hello_proof(std::string_view stored_hash, std::string_view own_id,
                        std::string_view client_id, std::span<const std::uint8_t> proof) {
    if (stored_hash.empty() || proof.size() != HelloProof{}.size() || is_zero_proof(proof)) {
        return false;
    }
    const HelloProof expected = hello_proof_from_hash(stored_hash, own_id, client_id);
    if (is_zero_proof(expected)) return false;  // the HMAC failed: nothing is proven
    return equal_in_constant_time(expected, proof);
}

std::optional<Sha256Digest> password_verifier_for_host(std::string_view password,
                                                       std::string_view host_id) {
    const std::string host = protocol::normalize_device_id(host_id);
    if (password.empty() || host.size() != protocol::kDeviceIdDigits) return std::nullopt;
    return password_verifier_of_hash(hash_unattended_password(password, host));
}

bool set_unattended_password(std::string_view password, AppConfig& screen) {
    const std::string device_id = app_config().read([](const AppConfig& c) { return c.KeluId; });
    const std::string hash = hash_unattended_password(password, device_id);
    if (hash.empty()) return false;
    app_config().update([&](AppConfig& c) { c.UnattendedPasswordHash = hash; });
    screen.UnattendedPasswordHash = hash;
    RegKey key = create_settings_key();
    const std::string stored = protect_secret_text(hash);
    return key && !stored.empty() && reg_write_text(key.get(), L"UnattendedPasswordHash", stored);
}

void clear_unattended_password() {
    app_config().update([](AppConfig& c) { c.UnattendedPasswordHash.clear(); });
    RegKey key = create_settings_key();
    if (key) reg_delete_value(key.get(), L"UnattendedPasswordHash");
}

}  // namespace kelu::config
