// Access settings as an older version stored them, loaded from the registry and enforced by the
// access decisions: what the owner configured is what holds.
#include <gtest/gtest.h>

#include "config/access_policy.h"
#include "settings/registry_test_support.h"
#include "settings/settings_store_win.h"
#include "settings/unattended_password_win.h"

using namespace kelu::config;
using namespace kelu::test;

namespace {
using AccessSettings = ProgramRegistryTest;

AppConfig loaded() {
    AppConfig c;
    EXPECT_TRUE(load_settings(c));
    return c;
}
}  // namespace

TEST_F(AccessSettings, OlderKeyLoadsAndEnforcesTheSame) {
    // A KeluReach key of version 40: access list with blanks and a stray piece, the
    // "Screen Sharing" profile selected, auto-accept and a password hash.
    const std::string hash = hash_unattended_password("pw", "123456789");
    write_dword(kKeluReachKey, L"SettingsVersion", 40);
    write_text(kKeluReachKey, L"KeluId", L"123456789");
    write_dword(kKeluReachKey, L"InteractiveAccess", 2);
    write_dword(kKeluReachKey, L"RestrictAccessAcl", 1);
    write_text(kKeluReachKey, L"AccessAllowedClients", L" 111 222 333 ,abc,444555666,12");
    write_dword(kKeluReachKey, L"SelectedPermissionProfile", 1);
    write_text(kKeluReachKey, L"UnattendedPasswordHash", std::wstring(hash.begin(), hash.end()));

    const AppConfig c = loaded();
    EXPECT_EQ(decide_access(c, "999888777", true), AccessDecision::Refuse);
    EXPECT_EQ(decide_access(c, "111222333", false), AccessDecision::Ask);
    const HelloProof proof = make_hello_proof("pw", "123456789", "444555666");
    EXPECT_EQ(
        decide_access(c, "444555666",
                      verify_hello_proof(c.UnattendedPasswordHash, c.KeluId, "444555666", proof)),
        AccessDecision::AutoAccept);
    EXPECT_EQ(session_rights(c), (SessionRights{"Screen Sharing", true, false, false, false, false}));

    // The upgrade wrote the same values to the current key; they load and decide alike.
    EXPECT_EQ(read_dword(kCurrentKey, L"RestrictAccessAcl"), 1u);
    EXPECT_EQ(read_text(kCurrentKey, L"AccessAllowedClients"), L"111222333,444555666");
    const AppConfig again = loaded();
    EXPECT_EQ(session_rights(again), session_rights(c));
    EXPECT_EQ(decide_access(again, "999888777", true), AccessDecision::Refuse);
}

TEST_F(AccessSettings, ProfileRightsAndSwitchStoredValueByValue) {
    write_dword(kCurrentKey, L"SettingsVersion", 43);
    write_dword(kCurrentKey, L"SelectedPermissionProfile", 2);
    write_dword(kCurrentKey, L"PermProf2_SendCtrlAltDel", 0);
    EXPECT_EQ(session_rights(loaded()), (SessionRights{"Full Access", true, true, false, true, true}));

    write_dword(kCurrentKey, L"PermProf2_Enabled", 0);
    EXPECT_EQ(session_rights(loaded()), (SessionRights{"Full Access", false, false, false, false, false}));

    // An index the list does not have falls back to "Default", which grants everything.
    write_dword(kCurrentKey, L"SelectedPermissionProfile", 9);
    EXPECT_EQ(session_rights(loaded()), (SessionRights{"Default", true, true, true, true, true}));
}

TEST_F(AccessSettings, DefaultInstallationAsksAndGrantsEverything) {
    AppConfig c;
    load_settings(c);  // no key at all
    EXPECT_EQ(decide_access(c, "111222333", false), AccessDecision::Ask);
    EXPECT_EQ(decide_access(c, "", false), AccessDecision::Ask);
    EXPECT_EQ(session_rights(c), (SessionRights{"Default", true, true, true, true, true}));
}
