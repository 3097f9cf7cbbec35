// The device key and the pin stores in a real registry (under Wine): made once, kept protected,
// never silently replaced; pins written, read, refused when damaged, forgotten.
#include <gtest/gtest.h>

#include "secure/handshake_text.h"
#include "settings/device_key_win.h"
#include "settings/known_devices_win.h"
#include "settings/registry_test_support.h"

namespace kelu::config {
namespace {

using test::kCurrentKey;
using DeviceKeyStore = test::ProgramRegistryTest;
using PinStores = test::ProgramRegistryTest;

std::wstring wide(std::string_view s) { return std::wstring(s.begin(), s.end()); }

TEST_F(DeviceKeyStore, MadeOnceStoredProtectedAndKept) {
    const DeviceKeyLoad first = load_or_create_device_key();
    ASSERT_TRUE(first.key);
    EXPECT_TRUE(first.created);
    EXPECT_EQ(crypto::x25519_public_key(first.key->private_key), first.key->public_key);

    const auto stored = test::read_text(kCurrentKey, L"DeviceKey");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->rfind(L"dpapi1:", 0), 0u);
    EXPECT_EQ(stored->find(wide(secure::key_hex(first.key->private_key))), std::wstring::npos);

    const DeviceKeyLoad again = load_or_create_device_key();
    ASSERT_TRUE(again.key);
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.key->private_key, first.key->private_key);
    EXPECT_EQ(again.key->public_key, first.key->public_key);

    const DeviceKeyLoad replaced = replace_device_key();
    ASSERT_TRUE(replaced.key);
    EXPECT_NE(replaced.key->public_key, first.key->public_key);
    EXPECT_EQ(load_or_create_device_key().key->public_key, replaced.key->public_key);
}

TEST_F(DeviceKeyStore, UnreadableKeyIsReportedAndLeftAlone) {
    const std::wstring cases[] = {
        L"dpapi1:AAAA",  // protected form that does not unprotect
        // A key stored in the clear is not taken: the secret was left readable.
        L"7707 6d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
        L"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
    };
    for (const std::wstring& value : cases) {
        test::write_text(kCurrentKey, L"DeviceKey", value);
        const DeviceKeyLoad load = load_or_create_device_key();
        EXPECT_FALSE(load.key);
        EXPECT_EQ(load.error, DeviceKeyError::Unreadable);
        EXPECT_EQ(test::read_text(kCurrentKey, L"DeviceKey"), value);
    }
}

TEST_F(PinStores, PinCheckForgetAndDamagedValues) {
    crypto::Key host{}, impostor{};
    host.fill(0x3f);
    impostor.fill(0x40);
    const std::wstring hosts = std::wstring(kCurrentKey) + L"\\KnownHosts";
    const std::wstring clients = std::wstring(kCurrentKey) + L"\\KnownClients";

    bool stored = false;
    EXPECT_EQ(check_and_pin(PinStore::KnownHosts, "123 456 789", host, &stored),
              PinCheck::FirstContact);
    EXPECT_TRUE(stored);
    EXPECT_EQ(test::read_text(hosts.c_str(), L"123456789"), wide(secure::key_hex(host)));
    EXPECT_EQ(check_and_pin(PinStore::KnownHosts, "123456789", host), PinCheck::Matches);
    EXPECT_EQ(check_and_pin(PinStore::KnownHosts, "123456789", impostor), PinCheck::Differs);
    EXPECT_EQ(read_pin(PinStore::KnownHosts, "123456789").key, host);  // not re-pinned
    // The two stores are apart.
    EXPECT_EQ(read_pin(PinStore::KnownClients, "123456789").state, PinLookup::State::None);

    EXPECT_TRUE(forget_pin(PinStore::KnownHosts, "123456789"));
    EXPECT_FALSE(test::value_exists(hosts.c_str(), L"123456789"));
    EXPECT_EQ(check_and_pin(PinStore::KnownHosts, "123456789", impostor), PinCheck::FirstContact);
    EXPECT_TRUE(forget_pin(PinStore::KnownClients, "555555555"));  // nothing there is fine

    // IDs that are not nine digits are never pinned.
    EXPECT_FALSE(write_pin(PinStore::KnownClients, "12345", host));
    EXPECT_EQ(test::value_count(clients.c_str()), 0u);

    // A damaged value (edited by hand) matches no key until it is forgotten.
    test::write_text(clients.c_str(), L"987654321", L"not a key");
    EXPECT_EQ(read_pin(PinStore::KnownClients, "987654321").state, PinLookup::State::Unreadable);
    EXPECT_EQ(check_and_pin(PinStore::KnownClients, "987654321", host), PinCheck::Differs);
    test::write_dword(clients.c_str(), L"987654322", 1);
    EXPECT_EQ(check_and_pin(PinStore::KnownClients, "987654322", host), PinCheck::Differs);
    EXPECT_TRUE(forget_pin(PinStore::KnownClients, "987654321"));
    EXPECT_EQ(check_and_pin(PinStore::KnownClients, "987654321", host), PinCheck::FirstContact);
}

}  // namespace
}  // namespace kelu::config
